/*
 * Starts with the single frame -1 as current, ignoring the label.
 */
#include "Compiler/DebugCallTree.h"

DebugCallTree::DebugCallTree(const std::string& /*label*/) : m_frames{-1}, m_names{}, m_current(-1) {}

/*
 * Holds the name and option that a concrete pass hands up.
 */
#include "Transpiler/TranspilationPass.h"

namespace Veltra3 {

TranspilationPass::TranspilationPass(const std::string& name, int option) : name(name), option(option) {}

TranspilationPass::~TranspilationPass() = default;

}  // namespace Veltra3

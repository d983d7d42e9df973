/*
 * Hands out numbered names from per-prefix counters that the whole process shares under one mutex,
 * and writes error lines to stderr headed by a file's base name.
 */
#include "Utils/NameGenerator.h"

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>

#include "Utils/ForkRenewal.h"

namespace Veltra3 {

namespace {

// Held across fork(), so that a child finds the counts whole.
constinit std::mutex g_counts_lock;
std::map<std::string, int> g_counts;
[[maybe_unused]] const bool g_counts_lock_renewed = detail::renew_in_forked_child<g_counts_lock>(detail::ForkOrder::names);

}  // namespace

std::string NameGenerator::generate(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(g_counts_lock);
    // A new prefix starts at 0, so "q" yields q_0, then q_1.
    const int v = g_counts[prefix]++;
    return prefix + "_" + std::to_string(v);
}

std::string file_basename(const char* path) {
    if (const char* slash = std::strrchr(path, '/')) return slash + 1;
    // Backslashes count only when the path has no forward slash.
    if (const char* back = std::strrchr(path, '\\')) return back + 1;
    return path;
}

void write_error_line(const char* file, int line, const char* function, const std::string& message) {
    std::cerr << file_basename(file) << " " << line << " " << function << " " << message << std::endl;
}

}  // namespace Veltra3

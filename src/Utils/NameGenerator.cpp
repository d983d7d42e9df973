#include "Utils/NameGenerator.h"

#include <cstring>
#include <iostream>

namespace Veltra3 {

std::mutex NameGenerator::mutex_;
std::map<std::string, int> NameGenerator::counter_;

std::string NameGenerator::generate(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int v = counter_[prefix]++;
    return prefix + "_" + std::to_string(v);
}

std::string file_basename(const char* path) {
    if (const char* slash = std::strrchr(path, '/')) return slash + 1;
    if (const char* back = std::strrchr(path, '\\')) return back + 1;
    return path;
}

void write_error_line(const char* file, int line, const char* function, const std::string& message) {
    std::cerr << file_basename(file) << " " << line << " " << function << " " << message << std::endl;
}

}  // namespace Veltra3

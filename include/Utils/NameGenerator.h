#pragma once
// Process-wide unique names ("QCircuit_0", "QProg_3", ...) and the
// error-stream line that failures are logged with before they are thrown.
#include <stdexcept>
#include <string>

namespace Veltra3 {

class NameGenerator {
public:
    NameGenerator() = delete;
    // prefix + "_" + per-prefix count from 0; thread-safe, gap-free. A
    // forked child continues its parent's counts.
    static std::string generate(const std::string& prefix);
};

// What follows the last '/', else the last '\\', else the whole path.
std::string file_basename(const char* path);

// Writes "<file base name> <line> <function> <message>" and std::endl to std::cerr.
void write_error_line(const char* file, int line, const char* function, const std::string& message);

}  // namespace Veltra3

// Log the error line for the calling site.
#define VELTRA_ERROR_LINE(message) ::Veltra3::write_error_line(__FILE__, __LINE__, __func__, (message))

// Log the error line for the calling site, then throw std::runtime_error with the same message.
#define VELTRA_THROW(message)                                                   \
    do {                                                                        \
        const std::string veltra_message_(message);                             \
        ::Veltra3::write_error_line(__FILE__, __LINE__, __func__, veltra_message_); \
        throw std::runtime_error(veltra_message_);                              \
    } while (false)

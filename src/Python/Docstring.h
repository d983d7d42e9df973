#pragma once
// Builds NumPy-convention docstrings for bindings whose documentation is
// regular (gate makers, channel builders): a summary line, then
// "Parameters" and "Returns" sections underlined with hyphens.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zazuridu3 {

struct DocArg {
    std::string_view name;
    std::string_view type;
    std::string_view text;
};

inline std::string numpy_doc(std::string_view summary, std::initializer_list<DocArg> args,
                             std::string_view returns_type, std::string_view returns_text,
                             std::string_view examples = {}) {
    std::string doc = "\n";
    doc += summary;
    doc += "\n";
    if (args.size() != 0) {
        doc += "\nParameters\n----------\n";
        for (const auto& a : args) {
            doc += std::string(a.name) + " : " + std::string(a.type) + "\n    " + std::string(a.text) + "\n";
        }
    }
    if (!returns_type.empty()) {
        doc += "\nReturns\n-------\n";
        doc += std::string(returns_type) + "\n    " + std::string(returns_text) + "\n";
    }
    if (!examples.empty()) {
        doc += "\nExamples\n--------\n";
        doc += examples;
    }
    return doc;
}

}  // namespace zazuridu3

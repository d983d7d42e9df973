/*
 * Builds the two lookup maps between gate kinds and their names from the named rows of one kind
 * table, and sets the default print options.
 */
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Veltra3 {

namespace {
std::map<GateType, std::string> build_type_to_name() {
    std::map<GateType, std::string> m;
    for (const auto& k : gate_kind_table)
        if (k.named) m.emplace(static_cast<GateType>(k.number), std::string(k.name));
    return m;
}
std::map<std::string, GateType> build_name_to_type() {
    std::map<std::string, GateType> m;
    for (const auto& k : gate_kind_table)
        if (k.named) m.emplace(std::string(k.name), static_cast<GateType>(k.number));
    // An extra spelling, the one the TessarIR writer uses; type-to-name lookups keep the table's
    // own.
    m.emplace("RPhi", GateType::RPHI);
    return m;
}
}  // namespace

const std::map<GateType, std::string> gate_type_to_name = build_type_to_name();
const std::map<std::string, GateType> gate_name_to_type = build_name_to_type();

std::unordered_map<std::string, int> VeltraOptions::cout_options = {
    {"precision", 8}, {"param_show", 1}, {"linewidth", 120}};

}  // namespace Veltra3

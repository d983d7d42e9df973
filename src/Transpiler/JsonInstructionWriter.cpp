// JSON instructions of a program in a chip's native gate set.
// `QProg::to_instruction` is declared in Core but defined here, in the
// transpiler's layer, because it reads the transpiler's ChipBackend.
//
// Gates are placed into numbered time steps by per-qubit clocks (the next
// step a qubit may use); a step lasts as long as its longest gate, and each
// gate is written with the start time of its step. Output: one array of
// one-key objects, step by step, closed by {"Measure":[[qubits...],total]}.
// The format has no place for Kraus nodes, branches, loops, read-out errors
// or controlled gates: a program holding one is refused with a message
// naming it.
//
// The chip measures after the last gate, each listed qubit once, and its
// i-th result is the i-th lowest classical bit measured. A program is
// written only when that reading gives its own outcomes: no bit written
// twice, no qubit measured twice, and after a measurement of a qubit only
// gates that leave its measured value alone (CZ, which is diagonal; ECHO,
// IDLE and BARRIER, which act on no amplitude). Anything else is refused
// with a message naming the measurement and the later element.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Core/QuantumCircuit/QProg.h"
#include "Transpiler/ChipBackend.h"

namespace Veltra3 {

namespace {

struct Step {
    int kind;
    std::vector<const QGate*> gates;  // in placement order
    int pair_class = -1;
};

// An angle in radians as degrees in [0, 360). Adding +0.0 turns the -0.0
// that fmod gives for non-positive multiples of 360 into 0.0.
double degrees(double radians) {
    double d = std::fmod(radians * 180.0 / std::numbers::pi, 360.0);
    if (d < 0) d += 360.0;
    return d + 0.0;
}

size_t target(const QGate& gate, size_t k) {
    const auto targets = gate.target_qubits();
    if (targets.size() <= k)
        throw std::runtime_error(fmt::format("to_instruction: the {} gate has {} target qubit(s), needs {}",
                                             gate.name(), targets.size(), k + 1));
    return targets[k];
}

// RapidJSON cannot write a number that is not finite, so such values are
// refused before anything is written.
double finite_parameter(const QGate& gate, size_t k) {
    const auto parameters = gate.parameters();
    if (parameters.size() <= k)
        throw std::runtime_error(fmt::format("to_instruction: the {} gate on qubit {} has {} parameter(s), needs {}",
                                             gate.name(), target(gate, 0), parameters.size(), k + 1));
    const double value = parameters[k];
    if (!std::isfinite(value))
        throw std::runtime_error(fmt::format("to_instruction: the {} gate on qubit {} has the parameter {}, "
                                             "which is not a finite number",
                                             gate.name(), target(gate, 0), value));
    return value;
}

// ECHO's value; 0 for a gate without parameter.
double echo_value(const QGate& gate) { return gate.parameters().empty() ? 0.0 : finite_parameter(gate, 0); }

// IDLE's duration, cut toward zero; 0 for a gate without parameter.
int idle_duration(const QGate& gate) {
    if (gate.parameters().empty()) return 0;
    const double value = std::trunc(finite_parameter(gate, 0));
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw std::runtime_error(fmt::format("to_instruction: the IDLE duration {} on qubit {} is out of range",
                                             gate.parameters()[0], target(gate, 0)));
    return static_cast<int>(value);
}

// RPHI(theta, phi) daggered is RPHI(-theta, phi).
double rphi_rotation(const QGate& gate) {
    const double theta = finite_parameter(gate, 0);
    return gate.is_dagger() ? -theta : theta;
}

// A measurement that reports what it finds.
const std::vector<std::vector<double>> PLAIN_READ_OUT{{1.0, 0.0}, {0.0, 1.0}};

// "the MS gate on qubits 3, 1", for refusals.
std::string gate_name(const QGate& gate) {
    const std::vector<size_t> qubits = gate.qubits();
    return fmt::format("the {} gate on qubit{} {}", gate.name(), qubits.size() == 1 ? "" : "s",
                       fmt::join(qubits, ", "));
}

std::string measurement_name(size_t qubit, size_t bit) {
    return fmt::format("the measurement of qubit {} into bit {}", qubit, bit);
}

[[noreturn]] void refuse_after_measurement(size_t qubit, size_t bit, const std::string& later, const char* reason) {
    throw std::runtime_error(fmt::format("prog_to_instruction: {} is followed by {}, and the instructions {}",
                                         measurement_name(qubit, bit), later, reason));
}

// What an element of a flattened program that is neither a gate nor a
// measurement is, for refusals: "the Kraus node on qubits 0, 2", "the branch
// program <name>" (names cut to 60 characters).
std::string element_name(const QProgOperation& element) {
    if (const auto* k = std::get_if<Karus>(&element))
        return fmt::format("the Kraus node on qubits {}", fmt::join(k->qubits(), ", "));
    const QProg& p = std::get<QProg>(element);
    const char* kind = p.type == QIF ? "branch program" : p.type == QWHILE ? "loop program" : "program";
    return fmt::format("the {} {}", kind, p.name.substr(0, 60));
}

}  // namespace

std::string QProg::to_instruction(const ChipBackend& backend, int offset, bool with_class) {
    const std::vector<size_t> used = qubits();
    // Qubit 2^64-1 would leave no room in the table of clocks: refused by
    // name before the program is copied.
    std::vector<size_t> clock(detail::count_of(used, "prog_to_instruction", "qubit"), 0);
    const std::vector<Element> elements = flatten_operations();

    std::map<size_t, Step> steps;
    std::map<size_t, int> durations;
    // The measurements so far, both ways; by bit, they are the closing list.
    std::map<size_t, size_t> bit_of_qubit;
    std::map<size_t, size_t> qubit_of_bit;

    // Refused when `q` was measured: `gate` would change its measured value.
    auto require_unmeasured = [&](const QGate& gate, size_t q) {
        if (const auto found = bit_of_qubit.find(q); found != bit_of_qubit.end())
            refuse_after_measurement(q, found->second, gate_name(gate), "measure only after the last gate");
    };

    auto join = [&](size_t t, const QGate& gate, int duration) -> Step& {
        Step& step = steps.try_emplace(t, Step{gate.gate_type(), {}, -1}).first->second;
        step.gates.push_back(&gate);
        int& longest = durations[t];
        longest = std::max(longest, duration);
        return step;
    };

    for (const auto& element : elements) {
        if (const auto* measure = std::get_if<QMeasure>(&element)) {
            if (measure->get_read_out_probs() != PLAIN_READ_OUT)
                throw std::runtime_error(fmt::format(
                    "prog_to_instruction: the measurement of qubit {} into bit {} has a read-out error, which the "
                    "instructions cannot hold",
                    measure->get_qubit(), measure->get_cbit().index));
            const size_t q = measure->get_qubit();
            const size_t bit = measure->get_cbit().index;
            if (const auto found = bit_of_qubit.find(q); found != bit_of_qubit.end())
                refuse_after_measurement(q, found->second, measurement_name(q, bit), "measure each qubit once");
            if (const auto found = qubit_of_bit.find(bit); found != qubit_of_bit.end())
                refuse_after_measurement(found->second, bit, measurement_name(q, bit), "write each bit once");
            bit_of_qubit.emplace(q, bit);
            qubit_of_bit.emplace(bit, q);
            continue;
        }
        const auto* gate = std::get_if<QGate>(&element);
        if (gate == nullptr)
            throw std::runtime_error(
                "prog_to_instruction: The input prog contains operations other than QGate and QMeasure: " +
                element_name(element));

        const int kind = gate->gate_type();
        if (!gate->controls_view().empty())
            throw std::runtime_error(fmt::format("to_instruction: {} has the controls {}, which the instructions "
                                                 "cannot hold",
                                                 gate_name(*gate), fmt::join(gate->controls_view(), ", ")));
        switch (kind) {
            case GateType::RPHI: {
                const size_t q = target(*gate, 0);
                require_unmeasured(*gate, q);
                // Parameters the text cannot hold are refused before any text exists.
                rphi_rotation(*gate);
                finite_parameter(*gate, 1);
                size_t t = clock[q];
                if (with_class) {
                    for (auto it = steps.find(t); it != steps.end() && it->second.kind == GateType::RPHI;
                         it = steps.find(t))
                        ++t;
                }
                Step& step = join(t, *gate, backend.rphi_duration);
                if (with_class) step.kind = GateType::RPHI;
                clock[q] = t + 1;
                break;
            }
            case GateType::CZ:
            case GateType::MS: {
                const size_t a = target(*gate, 0);
                const size_t b = target(*gate, 1);
                if (kind == GateType::MS) {
                    // MS daggered is MS followed by i XX, which no instruction holds.
                    if (gate->is_dagger())
                        throw std::runtime_error(fmt::format(
                            "to_instruction: {} is daggered, which the instructions cannot hold", gate_name(*gate)));
                    require_unmeasured(*gate, a);
                    require_unmeasured(*gate, b);
                }
                size_t t = std::max(clock[a], clock[b]);
                const auto pair_class = backend.pair_values.find(std::minmax(a, b));
                const bool has_class = pair_class != backend.pair_values.end();
                if (with_class) {
                    for (auto it = steps.find(t); it != steps.end(); it = steps.find(t)) {
                        const Step& step = it->second;
                        if (step.kind != GateType::RPHI &&
                            (step.kind != kind || !has_class || step.pair_class == pair_class->second))
                            break;
                        ++t;
                    }
                }
                Step& step = join(t, *gate, backend.two_qubit_duration);
                if (with_class) {
                    if (has_class) step.pair_class = pair_class->second;
                    step.kind = kind;
                }
                clock[a] = clock[b] = t + 1;
                break;
            }
            case GateType::ECHO: {
                const size_t q = target(*gate, 0);
                echo_value(*gate);  // refused here when it cannot be written
                join(clock[q], *gate, backend.echo_duration);
                ++clock[q];
                break;
            }
            case GateType::IDLE: {
                const size_t q = target(*gate, 0);
                join(clock[q], *gate, idle_duration(*gate));
                ++clock[q];
                break;
            }
            case GateType::BARRIER: {
                const std::vector<size_t> fenced = gate->qubits();
                size_t latest = 0;
                for (const size_t q : fenced) latest = std::max(latest, clock[q]);
                for (const size_t q : fenced) clock[q] = latest;
                break;
            }
            default:
                throw std::runtime_error("to_instruction: The prog contains QGate other than RPHI and CZ: " +
                                         gate_name(*gate));
        }
    }

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto write_qubit = [&](size_t q) { writer.Int(static_cast<int>(q) + offset); };
    // Summed in 64 bits: many long steps may exceed the range of one duration.
    std::int64_t time = 0;

    writer.StartArray();
    for (const auto& [index, step] : steps) {
        for (const QGate* gate : step.gates) {
            writer.StartObject();
            switch (gate->gate_type()) {
                case GateType::RPHI:
                    writer.Key("RPhi");
                    writer.StartArray();
                    write_qubit(target(*gate, 0));
                    writer.Double(degrees(gate->parameters()[1]));
                    writer.Double(degrees(rphi_rotation(*gate)));
                    break;
                case GateType::CZ:
                case GateType::MS:
                    writer.Key(gate->gate_type() == GateType::CZ ? "CZ" : "MS");
                    writer.StartArray();
                    write_qubit(target(*gate, 0));
                    write_qubit(target(*gate, 1));
                    break;
                case GateType::ECHO:
                    writer.Key("ECHO");
                    writer.StartArray();
                    write_qubit(target(*gate, 0));
                    writer.Double(echo_value(*gate));
                    break;
                default:  // IDLE: only the placed kinds reach this loop
                    writer.Key("IDLE");
                    writer.StartArray();
                    write_qubit(target(*gate, 0));
                    writer.Int(idle_duration(*gate));
                    break;
            }
            writer.Int64(time);
            writer.EndArray();
            writer.EndObject();
        }
        time += durations[index];
    }

    writer.StartObject();
    writer.Key("Measure");
    writer.StartArray();
    writer.StartArray();
    for (const auto& [bit, q] : qubit_of_bit) write_qubit(q);
    writer.EndArray();
    writer.Int64(time);
    writer.EndArray();
    writer.EndObject();
    writer.EndArray();

    total_duration = time;
    return buffer.GetString();
}

}  // namespace Veltra3

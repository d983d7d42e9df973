#pragma once
// Where the gate-fusion optimiser plugs into circuits and programs.
//
// The optimiser lives with the simulator; its translation unit installs the
// hook when the library is loaded. Until a hook is installed,
// QCircuit::fusion and QProg::fusion throw std::runtime_error.

namespace Veltra3 {

class QCircuit;
class QProg;

struct FusionHook {
    // Rewrites the program in place into its fused form.
    void (*fuse_program)(QProg&) = nullptr;
    // Replaces the circuit (every member) by an equivalent fused circuit.
    void (*fuse_circuit)(QCircuit&) = nullptr;
};

void install_fusion_hook(const FusionHook& hook);
const FusionHook& fusion_hook();

}  // namespace Veltra3

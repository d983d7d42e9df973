/*
 * Keeps one process-wide hook, created on first use; installing replaces it, and readers get a
 * reference to it.
 */
#include "Core/QuantumCircuit/FusionHook.h"

namespace Veltra3 {

namespace {
FusionHook& installed_hook() {
    static FusionHook hook;
    return hook;
}
}  // namespace

void install_fusion_hook(const FusionHook& hook) { installed_hook() = hook; }

const FusionHook& fusion_hook() { return installed_hook(); }

}  // namespace Veltra3

// Writing a circuit or a program to a stream draws it as box-drawing text
// under the process-wide print options ("param_show", "linewidth").
// Declared with QCircuit and QProg in Core, defined here in the drawer's
// layer because drawing needs the drawer.
#include <ostream>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Visualization/DrawText.h"

namespace Veltra3 {

// The picture is finished before anything is written, so a drawer failure
// leaves the stream untouched.
std::ostream& operator<<(std::ostream& out, const QCircuit& circuit) {
    out << draw_text_picture(circuit);
    return out;
}

std::ostream& operator<<(std::ostream& out, const QProg& prog) {
    out << draw_text_picture(prog);
    return out;
}

}  // namespace Veltra3

// Writing a circuit or a program to a stream draws it as box-drawing text
// under the process-wide print options ("param_show", "linewidth").
// Declared with QCircuit and QProg in Core, defined here in the drawer's
// layer because drawing needs the drawer.
#include <ostream>
#include <string>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Visualization/DrawText.h"

namespace Veltra3 {

// The picture is finished before anything is written, so a drawer failure
// leaves the stream untouched; its pieces are written one after another
// instead of being joined into one text first.
namespace {

std::ostream& write_pieces(std::ostream& out, PictureText text) {
    for (auto& piece : text.pieces()) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        std::string().swap(piece);
    }
    return out;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const QCircuit& circuit) {
    return write_pieces(out, draw_text_pieces(circuit));
}

std::ostream& operator<<(std::ostream& out, const QProg& prog) {
    return write_pieces(out, draw_text_pieces(prog));
}

}  // namespace Veltra3

// Writing a circuit or a program to a stream draws it as box-drawing text
// under the process-wide print options ("param_show", "linewidth").
// Declared with QCircuit and QProg in Core, defined here in the drawer's
// layer because drawing needs the drawer.
#include <iomanip>
#include <ostream>
#include <string>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Visualization/DrawText.h"

namespace Veltra3 {

// The picture is finished before anything is written, so a drawer failure
// leaves the stream untouched; its pieces are written one after another
// instead of being joined into one text first. The stream formats the
// picture as it formats a string: a field width wider than the text pads it
// with the fill character, after it when left-adjusted and before it
// otherwise, and is reset; the padding is written by the stream itself, as
// an empty string in a field of the missing width.
namespace {

std::ostream& write_pieces(std::ostream& out, PictureText text) {
    const auto size = static_cast<std::streamsize>(text.size());
    const std::streamsize pad = out.width() > size ? out.width() - size : 0;
    const bool left = (out.flags() & std::ios_base::adjustfield) == std::ios_base::left;
    out.width(0);
    if (pad != 0 && !left) out << std::setw(pad) << "";
    for (auto& piece : text.pieces()) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        std::string().swap(piece);
    }
    if (pad != 0 && left) out << std::setw(pad) << "";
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

#pragma once
// Text pictures of circuits and programs in UTF-8 box-drawing characters:
// one three-row wire per qubit and one classical wire, drawn layer by
// layer, wrapped at a line width and returned as text (optionally appended
// to a picture file).
//
// Use: construct, set_param_show, init, draw_by_layer, present.
//
//   DrawPicture picture(circuit, {{"all", 1}}, 120);
//   picture.set_param_show(true);
//   std::vector<size_t> qubits{0, 1}, cbits;
//   picture.init(qubits, cbits);
//   picture.draw_by_layer();
//   std::string text = picture.present("");
//
// Wires are keyed by the qubit's own number (size_t), so every qubit a
// circuit can name gets its own wire, in ascending order. Allocations that
// follow the picture (wires, their rows, the text, the working lists of the
// layering) ask the memory check first (Utils::require_memory) and throw
// Utils::MemoryLimitError naming what was needed when it does not fit.
#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Visualization/DrawBox.h"
#include "Visualization/Wire.h"

namespace Veltra3 {

// Kinds of drawing-layer operations; the values are the alternative
// indices of QProgOperation.
enum QProgNodeType : int {
    GATE_NODE = 0,
    CIRCUIT_NODE = 1,
    KARUS_NODE = 2,
    MEASURE_NODE = 3,
    PROG_NODE = 4,
};

class AbstractDraw {
public:
    virtual ~AbstractDraw() = default;
    virtual void init(std::vector<size_t>& qubits, std::vector<size_t>& cbits) = 0;
    virtual void draw_by_layer() = 0;
    virtual std::string present(const std::string& file) = 0;
};

// Dispatch of one layer operation by kind to the handler of that kind.
template <typename T>
class AbstractHandleNodes {
public:
    virtual void handle_measure_node(T operation) = 0;
    virtual void handle_gate_node(T operation) = 0;
    virtual void handle_circuit_node(T operation) = 0;
    virtual void handle_prog_node(T operation) = 0;
    // Kraus operations and unknown kinds do nothing.
    virtual void handle_work(QProgNodeType kind, T operation) {
        switch (kind) {
            case GATE_NODE: handle_gate_node(operation); break;
            case CIRCUIT_NODE: handle_circuit_node(operation); break;
            case MEASURE_NODE: handle_measure_node(operation); break;
            case PROG_NODE: handle_prog_node(operation); break;
            default: break;
        }
    }

protected:
    ~AbstractHandleNodes() = default;
};

class PictureText;
class DrawPlan;

class DrawPicture : public AbstractDraw {
public:
    using WireMap = std::map<size_t, std::vector<std::shared_ptr<Wire>>>;
    using Layers = std::vector<std::vector<QProgOperation>>;

    // The program flattened under `options` (OperationHandler::expand_circuit)
    // and cut into layers as draw_text_picture cuts it: an operation one
    // layer after the last on any of its qubits, a branch's brackets as
    // walls across the wires they cover and their neighbours, measurements
    // and conditions in program order.
    DrawPicture(const QProg& prog, std::map<std::string, int> options, unsigned int line_width);
    // Layers from circuit.layers_of_operation(options), then re-split by
    // again_layer.
    DrawPicture(const QCircuit& circuit, std::map<std::string, int> options, unsigned int line_width);
    // Ready layers, used as they come (a copy; the program is not read).
    DrawPicture(const QProg& prog, const Layers& layers, std::map<std::string, int> options,
                unsigned int line_width);

    // Gate boxes show parameters and ".dag" when set.
    void set_param_show(bool show) { m_param_show = show; }
    bool param_show() const { return m_param_show; }

    // One quantum wire per listed qubit (ascending qubit order top to
    // bottom, repeats ignored; qubit 0 when the list is empty) and one
    // classical wire. `cbits` is not read: every measurement and condition
    // goes to the one classical wire. Labels ("q_N:", " c :") are padded to
    // the widest, six columns at least, so every wire starts alike.
    void init(std::vector<size_t>& qubits, std::vector<size_t>& cbits) override;
    // Draws every layer; after each, evens the wires out, adds a blank
    // column and wraps while more than three layers remain; then merges
    // neighbouring rows. Throws std::invalid_argument "Unknown QProgNodeType"
    // for an operation without alternative; placement errors pass through.
    void draw_by_layer() override;
    // "\n" and each line of the picture followed by an empty line. A non-empty
    // `file` also appends the picture to that file (WriteQCircuitTextFile).
    std::string present(const std::string& file) override;

    // Re-splits circuit layers so that no two operations of a layer overlap
    // in their [lowest, highest] qubit range.
    void again_layer();
    // Whether some qubit lies in some [range[0], range[1]].
    bool has_overlap(std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& ranges);

    // Placement of gates, measurements and branch markers on the wires.
    // Every qubit an operation names must have a wire, else
    // std::runtime_error naming the qubit.
    void append_single_gate(std::string name, const std::vector<size_t>& targets, const std::vector<size_t>& controls);
    void append_ctrl_gate(std::string name, size_t target, const std::vector<size_t>& first_controls,
                          const std::vector<size_t>& controls);
    void append_swap_gate(std::string name, const std::vector<size_t>& targets, const std::vector<size_t>& controls);
    void append_double_gate(std::string name, const std::vector<size_t>& qubits);
    void append_oracle_gate(std::string name, const std::vector<size_t>& qubits);
    void append_barrier_gate(std::string name, const std::vector<size_t>& targets,
                             const std::vector<size_t>& controls);
    void appendMeasure(const QMeasure& measure);
    // The box text: CPHASE reads CR, OracularGate reads Unitary; parameters in
    // "(...)" at the "precision" print option, ".dag" when daggered. A
    // negative precision is refused with std::invalid_argument naming it.
    void append_gate_param(std::string& name, QProgOperation& operation);

    void append_qprog(const QProg& prog);
    void append_qif_qprog(const QProg& prog);
    void append_qelseif_qprog(const QProg& prog);
    void append_qelse_qprog(const QProg& prog);
    void append_qendif_qprog(const QProg& prog);
    void append_condition_qprog_start(const QProg& prog, std::string label);
    void append_condition_qprog_end(const QProg& prog, std::string label);

    // Largest length of the last segments in [first, last); -1 when empty.
    int getMaxQuWireLength(WireMap::iterator first, WireMap::iterator last);
    // `qubits` ascending: the first connects down, the last up, others both.
    void set_connect_direction(size_t qubit, const std::vector<size_t>& qubits, DrawBox& piece);
    // Lines on the wires of qubits start .. end - 1.
    void append_ctrl_line(size_t start, size_t end, int column);
    void append_barrier_line(size_t start, size_t end, int column);
    bool is_qubit_in_vec(size_t qubit, const std::vector<size_t>& qubits);
    // Elements of a not in b, ascending; sorts both.
    std::vector<size_t> get_qvec_difference(std::vector<size_t>& a, std::vector<size_t>& b);

    void updateTextPicLen();
    void append_layer_line();
    void append_wrap_line();
    void auto_wrap();
    void append_time_sequence_line();
    void mergeLine();
    // Folds `upper` (a wire's bottom row) into `lower` (the top row of the
    // wire below); "@" marks two characters that do not combine.
    void merge(const std::string& upper, std::string& lower);
    void set_draw_encoding(std::string encoding) { m_encoding = std::move(encoding); }

    // Read access for callers and tests.
    const WireMap& quantum_wires() const { return m_quantum_bit_wires; }
    const WireMap& class_wires() const { return m_class_bit_wires; }
    const Layers& layers() const { return m_layer_info; }
    int text_length() const { return m_text_len; }

private:
    friend class DrawByLayer;
    friend class DrawPlan;

    // A picture drawn from a plan (draw_text_picture), not from layers.
    DrawPicture(unsigned int line_width, PictureText* sink);

    Wire& last_segment(size_t qubit);
    void check_wires(const std::vector<size_t>& qubits) const;
    void append_box_gate(const std::string& name, const std::vector<size_t>& qubits, bool double_gate);
    // Lines on the wires strictly between qubits `low` and `high`.
    template <typename Line>
    void append_line_between(size_t low, size_t high, int column);
    // The box text of append_gate_param from its parts.
    std::string gate_box_text(std::string name, const std::vector<double>& parameters, bool dagger) const;
    // What handle_gate_node draws for a gate with these controls and dagger.
    void place_gate(const QGate& gate, const std::vector<size_t>& controls, bool dagger);
    // A branch marker's bracket over the wires of `used`; `condition` is the
    // text under the classical wire ("" for none).
    void append_branch_start(const std::vector<size_t>& used, const std::string& label, const std::string& condition);
    void append_branch_end(const std::vector<size_t>& used, const std::string& label);
    // draw_by_layer over `count` layers, `draw_layer(i)` drawing layer i.
    void draw_layers(size_t count, const std::function<void(size_t)>& draw_layer);
    // With a sink: the current segment of every wire, merged as mergeLine
    // merges it, followed by the blank line present() puts after it; with
    // `release` the rows are given back as they are written.
    void write_segment(bool release);

    std::map<std::string, int> m_options;
    unsigned int m_line_width;
    WireMap m_quantum_bit_wires;
    WireMap m_class_bit_wires;
    int m_text_len = 0;
    int m_time_sequence = 0;
    Layers m_layer_info;
    bool m_param_show = false;
    std::string m_encoding = "gbk";
    // Columns of the label and "|0>" that start every continued line.
    size_t m_label_columns = 9;
    // Set for plan pictures: wrapped segments go to the text as they are
    // finished, and each wire keeps one segment whose rows are reused.
    PictureText* m_sink = nullptr;
};

// Draws layer operations into a picture.
class DrawByLayer : public AbstractHandleNodes<QProgOperation&> {
public:
    explicit DrawByLayer(DrawPicture* picture) : m_parent(picture) {}
    void handle_measure_node(QProgOperation& operation) override;
    void handle_gate_node(QProgOperation& operation) override;
    void handle_circuit_node(QProgOperation& operation) override;
    void handle_prog_node(QProgOperation& operation) override;

private:
    DrawPicture* m_parent;
};

// Appends the qubits of each handled operation to the list it was given,
// repeats kept.
class GetUsedQubits : public AbstractHandleNodes<QProgOperation&> {
public:
    explicit GetUsedQubits(std::vector<size_t>& qubits) : m_qubits(qubits) {}
    void handle_measure_node(QProgOperation& operation) override;
    void handle_gate_node(QProgOperation& operation) override;
    void handle_circuit_node(QProgOperation& operation) override;
    void handle_prog_node(QProgOperation& operation) override;

private:
    std::vector<size_t>& m_qubits;
};

// Picture text of a circuit or a program, as the stream output draws it:
// a circuit through its gates (marks applied), a program flattened, layered
// with "all" = 1; wires for the qubits used (qubit 0 when none). A non-empty
// `file` also appends the picture to that file.
std::string draw_text_picture(const QCircuit& circuit, bool param_show, unsigned int line_width,
                              const std::string& file = "");
std::string draw_text_picture(const QProg& prog, bool param_show, unsigned int line_width,
                              const std::string& file = "");
// The same with "param_show" and "linewidth" from VeltraOptions::cout_options;
// a missing key reads as 0. The options are only read, so these may run on
// any number of threads at once; changing the options meanwhile is the
// caller's race.
std::string draw_text_picture(const QCircuit& circuit);
std::string draw_text_picture(const QProg& prog);

// A picture's text in pieces whose concatenation is the text, so that it is
// never held twice: the picture is written into the pieces as its lines are
// finished, and join() copies it into one string, giving each piece back
// once copied. Each new piece is asked of the memory check first.
class PictureText {
public:
    const std::vector<std::string>& pieces() const { return m_pieces; }
    // For consumers that take the pieces over one by one.
    std::vector<std::string>& pieces() { return m_pieces; }
    // Bytes in all pieces.
    size_t size() const;
    void append(const std::string& text) { room(text.size()) += text; }
    void append(char c) { room(1) += c; }
    // The last piece, with room for `bytes` more bytes.
    std::string& room(size_t bytes);
    // Appends `text` as a piece of its own, its memory taken over.
    void adopt(std::string&& text);
    // The whole text; the pieces are empty afterwards.
    std::string join();

private:
    std::vector<std::string> m_pieces;
    size_t m_taken = 0;
};

// draw_text_picture's text in pieces. The drawing reads the gates where
// they are stored, without copies, and writes each wrapped line into the
// text as soon as it is finished.
PictureText draw_text_pieces(const QCircuit& circuit, bool param_show, unsigned int line_width);
PictureText draw_text_pieces(const QProg& prog, bool param_show, unsigned int line_width);
// With "param_show" and "linewidth" from VeltraOptions::cout_options.
PictureText draw_text_pieces(const QCircuit& circuit);
PictureText draw_text_pieces(const QProg& prog);

}  // namespace Veltra3

// A picture file: the pictures appended to it in order, each followed by
// "\n", with a separator line closing each picture but the last. One
// instance per file for the life of the process; the first use truncates
// the file. Names that lead to the same file share its instance. Writes are
// serialised, so pictures from several threads never interleave.
class WriteQCircuitTextFile {
public:
    static WriteQCircuitTextFile& get_instance(const std::string& name);
    // When the file could not be opened, one error line on std::cerr and
    // nothing else.
    void write(const std::string& text);

    const std::string& file_name() const { return m_file_name; }

    WriteQCircuitTextFile(const WriteQCircuitTextFile&) = delete;
    WriteQCircuitTextFile& operator=(const WriteQCircuitTextFile&) = delete;
    ~WriteQCircuitTextFile();

private:
    explicit WriteQCircuitTextFile(const std::string& name);

    std::ofstream m_out;
    unsigned int m_count = 0;
    std::string m_file_name;
};

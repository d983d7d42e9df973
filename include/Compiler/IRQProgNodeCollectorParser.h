#pragma once
// The statement parser of TessarIR. It reads a program statement by statement
// in one pass and drives the program builder as it goes: every index and
// parameter expression is evaluated at once, gates go to the builder by name,
// DAGGER/CONTROL bodies become circuits, QIF/QWHILE bodies become branch and
// loop records, and calls of QGATE definitions expand into their gates.
//
// A statement is recognised by its first token; line ends carry no meaning.
// A comment is a comment wherever it stands, one that reads as a directive
// ("// i 0 1") included: the scanner holds such a comment as a token only
// where a statement may begin, and scan() drops it.
// Block-end keywords (}, ENDQGATE, ENDDAGGER, ENDCONTROL, QELSEIF, QELSE,
// QENDIF, QENDWHILE) begin no statement: parseStatement leaves them for the
// block being read, and one that no open block expects fails the compile.
//
// The camelCase tree-building operations of the parser interface build
// statement nodes (Compiler/Statement.h); the compile road never calls them.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Compiler/BuildQProg.h"
#include "Compiler/CustomTessarIRGate.h"
#include "Compiler/Parser.h"

namespace CompilerTessarIR {

class IRQProgNodeCollectorParser : public CompilerParser::Parser {
public:
    using Token = CompilerParser::Token;

    // Largest QINIT / CREG count.
    static constexpr size_t kMaxRegisterSize = Veltra3::kTessarIRMaxRegister;
    // Deepest nesting of DAGGER, CONTROL, QIF and QWHILE blocks.
    static constexpr size_t kMaxBlockDepth = 256;
    // Deepest nesting of custom gate calls inside custom gate bodies.
    static constexpr size_t kMaxCustomGateDepth = 256;

    IRQProgNodeCollectorParser(Token::ConstKindNamesPtr kind_names, std::shared_ptr<DebugCallTree> debug_tree);
    ~IRQProgNodeCollectorParser() override;

    // ---- parser interface ----
    std::shared_ptr<CompilerParser::VersionDeclaration> parseVersionDeclaration() override;
    std::vector<std::shared_ptr<CompilerParser::Statement>> parseProgram() override;
    std::shared_ptr<CompilerParser::Statement> parseStatement() override;
    std::shared_ptr<CompilerParser::QuantumStatement> parseQuantumStatement() override;
    bool parseInclude() override;
    std::shared_ptr<CompilerParser::AssignmentStatement> parseAssignmentStatement() override;
    std::shared_ptr<CompilerParser::AssignmentStatement> parseMeasureStatement() override;
    std::shared_ptr<CompilerParser::ResetStatement> parseResetStatement() override;
    std::shared_ptr<CompilerParser::BarrierStatement> parseBarrierStatement() override;
    std::shared_ptr<CompilerParser::Statement> parseDeclaration(bool) override;
    std::shared_ptr<CompilerParser::GateDeclaration> parseGateDefinition() override;
    std::shared_ptr<CompilerParser::GateDeclaration> parseOpaqueGateDefinition() override;
    std::shared_ptr<CompilerParser::GateCallStatement> parseGateCallStatement() override;
    std::shared_ptr<CompilerParser::GateModifier> parseGateModifier() override;
    std::shared_ptr<CompilerParser::GateOperand> parseGateOperand() override;
    std::shared_ptr<CompilerParser::DeclarationExpression> parseDeclarationExpression() override;
    std::shared_ptr<CompilerParser::MeasureExpression> parseMeasureExpression() override;
    std::shared_ptr<CompilerParser::IdentifierList> parseIdentifierList() override;
    std::shared_ptr<CompilerParser::Expression> parseTypeDesignator() override;
    std::shared_ptr<CompilerParser::IfStatement> parseIfStatement() override;
    std::vector<std::shared_ptr<CompilerParser::Statement>> parseBlockOrStatement() override;

    // ---- declarations ----
    bool parse_declaration(bool);
    bool parse_qinit_declaration();
    bool parse_cinit_declaration();
    bool try_parse_block_statement();

    // ---- gate statements ----
    static bool is_single_gate_without_parameter(Token::Kind kind);
    static bool is_single_gate_with_one_parameter(Token::Kind kind);
    static bool is_single_gate_with_two_parameter(Token::Kind kind);
    static bool is_single_gate_with_three_parameter(Token::Kind kind);
    static bool is_single_gate_with_four_parameter(Token::Kind kind);
    static bool is_double_gate_without_parameter(Token::Kind kind);
    static bool is_double_gate_with_one_parameter(Token::Kind kind);
    static bool is_double_gate_with_four_parameter(Token::Kind kind);
    static bool is_triple_gate_without_parameter(Token::Kind kind);
    static bool is_StandardGateType(Token::Kind kind);
    // The keywords a custom gate body may use.
    static bool is_gate_built_in(Token::Kind kind);

    bool try_parse_quantum_gate_declaration();
    bool parse_single_gate_without_parameter();
    bool parse_single_gate_with_one_parameter();
    bool parse_single_gate_with_two_parameter();
    bool parse_single_gate_with_three_parameter();
    bool parse_single_gate_with_four_parameter();
    bool parse_double_gate_without_parameter();
    bool parse_double_gate_with_one_parameter();
    bool parse_double_gate_with_four_parameter();
    bool parse_triple_gate_without_parameter();

    // "[" expression "]" and "q" "[" expression "]", as unsigned values. An
    // index at or beyond its register's total is noted with its position, so
    // that the builder's refusal of it ("too little qubits is allocated")
    // becomes a CompilerError there: "<the builder's text>: q[9] with 4
    // qubits allocated", the index as the text wrote it.
    size_t parse_index();
    size_t parse_qbit_index();
    // Reads one expression and returns the largest finite double; unused.
    double parse_param();
    std::shared_ptr<CompilerParser::IdentifierList> parse_identifier_list();
    // Parameter texts up to the first ")": tokens joined by single blanks,
    // numbers in their shortest exact form. Since the first ")" ends the
    // list, a parameter cannot hold parentheses: a "(" among its tokens is
    // refused with a CompilerError at its position, naming the parameter's
    // text and the gate being defined.
    std::shared_ptr<CompilerParser::IdentifierList> parse_identifier_list_of_gate_params();

    // ---- measure, reset, barrier, assignment ----
    bool parse_measure_statement();
    bool parse_reset_statement();
    bool parse_barrier_statement();
    bool parse_assign_statement();

    // ---- blocks ----
    bool parse_dagger_statement();
    bool parse_control_statement();
    bool parse_qif_statement();
    bool parse_qwhile_statement();
    std::vector<size_t> parse_controlbit_list();
    std::vector<size_t> parse_condition_expression();
    // Moves the nodes added to the current block since `mark` into the record.
    // The whole block into a record still empty moves as one list.
    void parse_branch_operations(Veltra3::QIFNode& node, size_t mark);
    void parse_branch_operations(Veltra3::QWhileNode& node, size_t mark);

    // ---- custom gates ----
    bool parse_custom_gate_definition();
    bool parse_custom_gate_operations();
    bool parse_custom_gate_call_statement();
    void parse_custom_gate_call_nesting(const std::string& name, const std::vector<size_t>& qubits,
                                        const std::vector<double>& values);

    std::shared_ptr<DebugCallTree> m_debug_tree;
    VeltraCompiler::QProgNodeCollector m_builder;
    CompilerParser::CustomTessarIRGate m_defining_gate;
    std::map<std::string, CompilerParser::CustomTessarIRGate> m_custom_gates;
    // The node budget of this compile (QProgNodeCollector): a statement that
    // would pass it fails with a positioned CompilerError naming the statement
    // and the budget, before its nodes are made.
    void set_node_limit(size_t limit) { m_builder.m_node_limit = limit; }

private:
    // An index beyond its register, noted where it was read.
    struct IndexBeyond {
        bool is_qubit;
        size_t index;
        size_t line;
        size_t column;
        std::string written;
    };
    // The most indices beyond a register one statement notes; a refusal of
    // one not noted names the statement's start.
    static constexpr size_t kNotedIndices = 16;

    // One index expression at the current token, evaluated and noted when
    // beyond the register of qubits (`is_qubit`) or classical bits.
    size_t parse_index_expression(bool is_qubit);
    // Refuses the statement that began at `statement` for the builder's
    // failure `e`, at the index noted since `noted` that it names.
    [[noreturn]] void refuse_index(const Token& statement, size_t noted,
                                   const VeltraCompiler::RegisterIndexError& e);
    // The invalid-statement report for the current token, on std::cerr and thrown.
    [[noreturn]] void invalid_statement();
    // Punctuation, operators, gate names and the keywords that take
    // operands: no statement ends with them.
    bool continuesStatement(Token::Kind kind) const override;
    // parseStatement after its skipped tokens: one statement by its first token.
    void dispatch_statement();
    static bool is_block_end(Token::Kind kind);
    // Reads statements until one of `ends` or the end of input is current.
    void parse_body(std::initializer_list<Token::Kind> ends);
    void open_block(const Token& at);
    // A DAGGER or CONTROL block: "{" statements "}" or statements up to `end`,
    // collected as one block node. With `missing_end` set, a missing `end` is
    // thrown with that message instead of the usual expect error.
    void parse_gate_block(const Token& keyword, Token::Kind end, const char* missing_end,
                          const std::vector<size_t>& controls, bool is_dagger);
    // The body of a QIF, QELSEIF, QELSE or QWHILE up to one of `ends`, made
    // in a block of its own and given to `record` as its node list.
    template <typename Record>
    void parse_branch_body(std::initializer_list<Token::Kind> ends, Record& record);
    void close_block() { --m_block_depth; }
    void add_gate_for(const Token& keyword, std::vector<size_t> qubits, std::vector<double> params);
    // The gate of `keyword` on each qubit of the register in turn.
    void add_gate_on_every_qubit(const Token& keyword, const std::vector<double>& params);
    // One parameter of `gate` (its `index`-th, from 0), evaluated at once. A
    // value that is not finite (1e300*1e300, 2^2000, (0 - 1)^0.5) is no angle
    // and has no text that reads back: it fails with a CompilerError at the
    // expression's start.
    double parse_gate_parameter(const std::string& gate, size_t index);
    // "(" p1 "," ... pk ")" of the gate statement of `keyword`.
    std::vector<double> parse_parameter_list(const Token& keyword, size_t count);
    bool parse_single_gate(size_t parameter_count);
    bool parse_double_gate(size_t parameter_count, const char* same_qubits_message);
    void store_defined_gate();
    // Appends one token of a parameter text to `text`, after a blank.
    void append_parameter_piece(std::string& text, const Token& t) const;
    // Reads the rest of the parameter that `text` begins (the current token
    // being a "(" inside it) up to its closing "," or ")", ENDQGATE or the
    // end of input, and refuses it at that "(".
    [[noreturn]] void refuse_parenthesised_parameter(std::string text);
    // A tree gate definition; `opaque` ends at ";" instead of a body.
    std::shared_ptr<CompilerParser::GateDeclaration> parse_gate_declaration(Token::Kind keyword_kind, bool opaque);
    void expand_custom_gate(CompilerParser::CustomTessarIRGate& gate);
    // The budget units one call of `name` takes at least: one for the call,
    // one per built-in operation, and the units of each custom call in the
    // body (a call that reaches itself or nests too deep counts nothing here:
    // its expansion fails on its own). Saturates at the largest size_t.
    size_t custom_gate_units(const std::string& name, std::map<std::string, size_t>& known, size_t depth) const;

    std::vector<IndexBeyond> m_indices_beyond;
    size_t m_block_depth = 0;
    size_t m_custom_depth = 0;
    std::set<std::string> m_expanding;
};

}  // namespace CompilerTessarIR

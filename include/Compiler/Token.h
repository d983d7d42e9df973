#pragma once
// The lexical token of the IR text compiler and its integer kinds.
//
// Kind numbers are stored in tokens and compared by every parser, so each
// enumerator's number is fixed. Numbers not listed are reserved: no table holds
// them and nothing produces them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace CompilerParser {

struct Token {
    enum Kind : int {
        None = 0,

        // Keywords of the tree-building statement layer; no spelling produces them.
        Version = 1,
        GateDefinition = 7,
        OpaqueDefinition = 8,
        If = 14,
        Else = 15,
        GPhase = 41,
        InverseModifier = 42,
        PowerModifier = 43,
        ControlModifier = 44,
        NegControlModifier = 45,
        ResetKeyword = 49,
        MeasureKeyword = 50,
        BarrierKeyword = 51,
        True = 52,
        False = 53,

        // Operators and punctuation.
        LBracket = 54,
        RBracket = 55,
        LBrace = 56,
        RBrace = 57,
        LParen = 58,
        RParen = 59,
        Colon = 60,
        Semicolon = 61,
        EndOfFile = 62,
        Dot = 63,
        Comma = 64,
        Equals = 65,
        Arrow = 66,
        Plus = 67,
        DoublePlus = 68,
        Minus = 69,
        Asterisk = 70,
        DoubleAsterisk = 71,
        Slash = 72,
        Percent = 73,
        Pipe = 74,
        DoublePipe = 75,
        Ampersand = 76,
        DoubleAmpersand = 77,
        Caret = 78,
        At = 79,
        Tilde = 80,
        ExclamationPoint = 81,
        DoubleEquals = 82,
        NotEquals = 83,
        PlusEquals = 84,
        MinusEquals = 85,
        AsteriskEquals = 86,
        SlashEquals = 87,
        AmpersandEquals = 88,
        PipeEquals = 89,
        TildeEquals = 90,
        CaretEquals = 91,
        LeftShiftEquals = 92,
        RightShiftEquals = 93,
        PercentEquals = 94,
        DoubleAsteriskEquals = 95,
        LessThan = 96,
        LessThanEquals = 97,
        GreaterThan = 98,
        GreaterThanEquals = 99,
        LeftShift = 100,
        RightShift = 101,

        GateCallS = 109,
        DoubleQuote = 110,
        SingleQuote = 111,
        Backslash = 112,
        Identifier = 113,
        StringLiteral = 115,
        IntegerLiteral = 116,
        FloatLiteral = 117,

        // Function names of the expression grammar; no spelling produces them.
        Sin = 118,
        Cos = 119,
        Tan = 120,
        Exp = 121,
        Ln = 122,
        Sqrt = 123,

        // Directive comments ("// i 0 1", "// o 3"); they have no text.
        InputDirective = 124,
        OutputDirective = 125,

        TessarIR = 126,
        Include = 127,
        Pi = 128,
        QInit = 129,
        CReg = 130,
        QubitRegister = 131,  // "q"
        CBitRegister = 132,   // "c"
        Barrier = 133,
        QGate = 134,
        EndQGate = 135,

        // Gate keywords, contiguous from GateEcho to GateToffoli.
        GateEcho = 136,
        GateH = 137,
        GateX = 138,
        GateNot = 139,
        GateP = 140,
        GateT = 141,
        GateS = 142,
        GateY = 143,
        GateZ = 144,
        GateX1 = 145,
        GateY1 = 146,
        GateZ1 = 147,
        GateI = 148,
        GateU2 = 149,
        GateRPhi = 150,
        GateU3 = 151,
        GateU4 = 152,
        GateRX = 153,
        GateRY = 154,
        GateRZ = 155,
        GateCRX = 156,
        GateCRY = 157,
        GateCRZ = 158,
        GateU1 = 159,
        GateCNOT = 160,
        GateCZ = 161,
        GateCU = 162,
        GateISWAP = 163,
        GateSQISWAP = 164,
        GateSWAP = 165,
        GateISWAPTheta = 166,
        GateCR = 167,
        GateCP = 168,
        GateRXX = 169,
        GateRYY = 170,
        GateRZZ = 171,
        GateRZX = 172,
        GateIdle = 173,
        GateToffoli = 174,

        Dagger = 175,
        EndDagger = 176,
        Control = 177,
        EndControl = 178,
        QIf = 179,
        QElseIf = 180,
        QElse = 181,
        QEndIf = 182,
        QWhile = 183,
        QEndWhile = 184,
        Measure = 185,  // written "MEASURE", printed "MEASURE_KEY"
        Reset = 186,

        RealExp = 189,
        LineCommentMarker = 190,
        BlockCommentStart = 191,
        BlockCommentEnd = 192,

        FirstGate = GateEcho,
        LastGate = GateToffoli,
    };

    using KindNames = std::unordered_map<Kind, std::string>;
    using KindNamesPtr = std::shared_ptr<KindNames>;
    using ConstKindNamesPtr = std::shared_ptr<const KindNames>;

    Kind kind = None;
    std::size_t start_line = 0;    // position of the first character
    std::size_t start_column = 0;
    std::size_t end_line = 0;      // position after the last character
    std::size_t end_column = 0;
    std::int64_t int_value = 0;    // integer literal, sign applied
    double float_value = 0.0;      // floating literal, sign applied; int_value as double for integers
    bool negative = false;         // integer literal written with a leading minus
    std::string text;              // name as written, string content, or the whole directive comment

    // Fills the operator and punctuation texts (54-61, 63-101), the quote and
    // backslash texts (110-112), then "EOF" and "Identifier": 52 entries.
    static void init_kind2string(KindNamesPtr table);

    // The kind's text; std::runtime_error naming the kind's number when it has none.
    static std::string kindToString(Kind kind, ConstKindNamesPtr table);

    // The kind's text, followed for names, literals and directives by the value
    // in parentheses ("Identifier (theta)", "Integer_Literal (-5)"); a long
    // text is cut as `echoed` cuts it.
    std::string toString(ConstKindNamesPtr table) const;
};

}  // namespace CompilerParser

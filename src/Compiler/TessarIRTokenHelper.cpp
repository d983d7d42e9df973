/*
 * Holds the texts of the keyword and marker tokens in two constant tables that serve both
 * directions. The scanner reads them through the two span accessors to map text to kind, and
 * prepare_token_class uses them to map kind to text for messages. That second table is shared by
 * pointer and stays empty until prepare_token_class has run.
 */
#include "Compiler/TessarIRTokenHelper.h"

#include <string>

namespace CompilerTessarIR {

namespace {

using K = CompilerParser::Token::Kind;

// Keep each kind and each text unique: both users insert with insert_or_assign, so a repeated
// entry would silently replace the earlier one. Case matters, as "q" and "c" are register names
// here while the gates are in capitals.
constexpr TessarIRTokenHelper::KindText kKeywordTexts[] = {
    {K::TessarIR, "tessarir"},
    {K::Include, "include"},
    {K::Pi, "PI"},
    {K::QInit, "QINIT"},
    {K::CReg, "CREG"},
    {K::QubitRegister, "q"},
    {K::CBitRegister, "c"},
    {K::Barrier, "BARRIER"},
    {K::QGate, "QGATE"},
    {K::EndQGate, "ENDQGATE"},
    {K::GateEcho, "ECHO"},
    {K::GateH, "H"},
    {K::GateX, "X"},
    {K::GateNot, "NOT"},
    {K::GateP, "P"},
    {K::GateT, "T"},
    {K::GateS, "S"},
    {K::GateY, "Y"},
    {K::GateZ, "Z"},
    {K::GateX1, "X1"},
    {K::GateY1, "Y1"},
    {K::GateZ1, "Z1"},
    {K::GateI, "I"},
    {K::GateU2, "U2"},
    {K::GateRPhi, "RPhi"},
    {K::GateU3, "U3"},
    {K::GateU4, "U4"},
    {K::GateRX, "RX"},
    {K::GateRY, "RY"},
    {K::GateRZ, "RZ"},
    {K::GateCRX, "CRX"},
    {K::GateCRY, "CRY"},
    {K::GateCRZ, "CRZ"},
    {K::GateU1, "U1"},
    {K::GateCNOT, "CNOT"},
    {K::GateCZ, "CZ"},
    {K::GateCU, "CU"},
    {K::GateISWAP, "ISWAP"},
    {K::GateSQISWAP, "SQISWAP"},
    {K::GateSWAP, "SWAP"},
    {K::GateISWAPTheta, "ISWAPTHETA"},
    {K::GateCR, "CR"},
    {K::GateCP, "CP"},
    {K::GateRXX, "RXX"},
    {K::GateRYY, "RYY"},
    {K::GateRZZ, "RZZ"},
    {K::GateRZX, "RZX"},
    {K::GateIdle, "IDLE"},
    {K::GateToffoli, "TOFFOLI"},
    {K::Dagger, "DAGGER"},
    {K::EndDagger, "ENDDAGGER"},
    {K::Control, "CONTROL"},
    {K::EndControl, "ENDCONTROL"},
    {K::QIf, "QIF"},
    {K::QElseIf, "QELSEIF"},
    {K::QElse, "QELSE"},
    {K::QEndIf, "QENDIF"},
    {K::QWhile, "QWHILE"},
    {K::QEndWhile, "QENDWHILE"},
    {K::Measure, "MEASURE_KEY"},
    {K::Reset, "RESET"},
};

constexpr TessarIRTokenHelper::KindText kMarkerTexts[] = {
    {K::RealExp, "REALEXP"},
    {K::LineCommentMarker, "//"},
    {K::BlockCommentStart, "/*"},
    {K::BlockCommentEnd, "*/"},
};

}  // namespace

TessarIRTokenHelper::TessarIRTokenHelper()
    : m_kind_names(std::make_shared<CompilerParser::Token::KindNames>()) {}

// The span refers to a constant array with static lifetime, so it stays valid for the whole run.
std::span<const TessarIRTokenHelper::KindText> TessarIRTokenHelper::keyword_kind_texts() { return kKeywordTexts; }

std::span<const TessarIRTokenHelper::KindText> TessarIRTokenHelper::marker_kind_texts() { return kMarkerTexts; }

// Fills the existing map in place, so holders of the shared pointer see the names too. Running it
// again only rewrites the same entries.
void TessarIRTokenHelper::prepare_token_class() {
    CompilerParser::Token::init_kind2string(m_kind_names);
    auto& table = *m_kind_names;
    table.insert_or_assign(K::None, "None");
    for (const auto& [kind, text] : kKeywordTexts) table.insert_or_assign(kind, std::string(text));
    table.insert_or_assign(K::FloatLiteral, "FloatLiteral");
    for (const auto& [kind, text] : kMarkerTexts) table.insert_or_assign(kind, std::string(text));
    table.insert_or_assign(K::StringLiteral, "StringLiteral");
    // This name is for display and differs from the "IntegerLiteral" key that the scanner
    // registers.
    table.insert_or_assign(K::IntegerLiteral, "Integer_Literal");
}

}  // namespace CompilerTessarIR

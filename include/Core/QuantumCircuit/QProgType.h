#pragma once
// Kinds of programs. The numbers are stored and compared, so they are fixed.

namespace Veltra3 {

enum QProgType : int {
    QIF = 0,      // branch program: one body per condition
    QWHILE = 1,   // loop program: one body, repeated while its condition holds
    // 2 is not a kind.
    NORMAL = 3,   // plain program
    QELSE = 4,    // drawing marker: start of an else branch
    QELSEIF = 5,  // drawing marker: start of an else-if branch, with its condition
    QENDIF = 6,   // drawing marker: end of a branch
    // 7 is accepted by QProg::get_prog with no further meaning.
};

}  // namespace Veltra3

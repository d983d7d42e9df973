/*
 * Pins down expected results as plain constants: one table pairs a case number with the 64-bit
 * fingerprint its picture has to give. Nothing here draws, hashes or compares, and the table is
 * fixed at compile time, so reading it needs no set-up and no order of calls. Code that uses it
 * has to make the numbered case again, draw it, take the fingerprint the same way and compare the
 * two numbers. The header needs only the standard integer and pair types, so it can be included
 * without the declarations of the case maker or the fingerprint function.
 */
#pragma once
// Fingerprints (picture_cases::fingerprint) of the pictures of the first 200
// cases of picture_cases::random_case with labels of any width, bit numbers
// of any width and barriers (circuits and programs without branches), as
// the drawer drew them before branch brackets became walls in the layering
// and widths became code points; pictures without branches and with names
// of one byte per character must stay byte for byte as they were.
#include <cstdint>
#include <utility>

namespace picture_cases {

// Case numbers run from 1 to 200 without a gap while array indexes start at 0, so kWidePictures[0]
// is case 1 with 0xb48e47b12a3f41fe and kWidePictures[199] is case 200; take the number from the
// pair's first member, not from the index. The array's length comes from the list, so a range-for
// follows added or removed rows. A fingerprint tells that a picture differs, not where, and a
// change to the case maker or to the fingerprint function alters the values just as a change to
// the drawer does. Being inline, the table is one object however many sources include it.
inline constexpr std::pair<std::uint64_t, std::uint64_t> kWidePictures[] = {
    {1, 0xb48e47b12a3f41feULL}, {2, 0xb69f80f6dae47766ULL}, {3, 0xd7a9184cd463de63ULL},
    {4, 0x6d62b42f69c3e5a0ULL}, {5, 0xc54c87a5ad502f2dULL}, {6, 0xf9065ce607b4e6edULL},
    {7, 0x28cfb406e5f63fe3ULL}, {8, 0x231f4bb2ba387d86ULL}, {9, 0xb2f489fbf0a6c55cULL},
    {10, 0x8c38079dcff5b04bULL}, {11, 0xb4786e668285363cULL}, {12, 0x87bc68e120e870d6ULL},
    {13, 0x652e0e722645b4f3ULL}, {14, 0xd44a770004aea0f2ULL}, {15, 0xc00e2237b3988ea0ULL},
    {16, 0x02d974a70bb8ebdeULL}, {17, 0x333c8b3a9a890c28ULL}, {18, 0x91ea2a72acbd9835ULL},
    {19, 0x10dfb924021668e0ULL}, {20, 0x305c1b899bd1e780ULL}, {21, 0x5eed3c9e01cca427ULL},
    {22, 0xc9e9a34d5fbe6dccULL}, {23, 0xc4fe809eea4c678cULL}, {24, 0x6ec50ada771037f6ULL},
    {25, 0x832d32e5ff645767ULL}, {26, 0xa3949af4ced78decULL}, {27, 0x4420f1b8d75d27fdULL},
    {28, 0x07aa4b21323c7a38ULL}, {29, 0x0707784a8ff3a225ULL}, {30, 0x72112bc45df8cf76ULL},
    {31, 0x4c3a51d48842b4dbULL}, {32, 0xb1f4f7d9a186d51eULL}, {33, 0x9a7034a2d77ac5cbULL},
    {34, 0x462add4862070ffeULL}, {35, 0x9cfc86124e575579ULL}, {36, 0x2429f8d3440c5641ULL},
    {37, 0x881f2fd80c10b7e4ULL}, {38, 0xe1141676f440384eULL}, {39, 0x3382bf7323504a1cULL},
    {40, 0x6a2a8a13969aac75ULL}, {41, 0x728119207a169b4aULL}, {42, 0xa763d634d8200d74ULL},
    {43, 0xc3180e4cb2103e83ULL}, {44, 0xf85d9220894f7f64ULL}, {45, 0xc74632462b1d882bULL},
    {46, 0x32d022160ec201ecULL}, {47, 0xdcddfba397d49133ULL}, {48, 0x9f4f96dc14ff6ef4ULL},
    {49, 0xe6b6c944774feb04ULL}, {50, 0xaf9b9c256760a46bULL}, {51, 0x028f63e3980af65cULL},
    {52, 0xe2dcbbad6750734dULL}, {53, 0x74a353b47fbbf306ULL}, {54, 0xe278606b30caea01ULL},
    {55, 0xb6d3d67033af7ccbULL}, {56, 0x48f08fee87a22d05ULL}, {57, 0x2dcb85075932c719ULL},
    {58, 0x218ca73180486642ULL}, {59, 0x1c816298e2555e41ULL}, {60, 0x66d961fe1db5869bULL},
    {61, 0x1b22e8da950e9e88ULL}, {62, 0x9b7fb97ede9a408aULL}, {63, 0xfcfd5482d0dcf2d0ULL},
    {64, 0x2d31aadb96dd330cULL}, {65, 0x0c0a4ef1ab6a72fbULL}, {66, 0x5a990d16e5e08187ULL},
    {67, 0x5cde1629d571f577ULL}, {68, 0x16e2b2a501899154ULL}, {69, 0x297ab248fba5f798ULL},
    {70, 0x7f442b27a0e18099ULL}, {71, 0x4366641d013881e7ULL}, {72, 0x083d93cfa87800eaULL},
    {73, 0x5f03b2fa078062f8ULL}, {74, 0x08529159af9a9581ULL}, {75, 0x1a326fed6b53800bULL},
    {76, 0xb959c98d09927249ULL}, {77, 0x94e3feaa057d8e9dULL}, {78, 0x95ca04b5bfa804f2ULL},
    {79, 0x3b98eb28b0341e51ULL}, {80, 0xa96bafb4f00b29b2ULL}, {81, 0x951c1e8580e239d9ULL},
    {82, 0xf04e354c0ce8d976ULL}, {83, 0x9599860aa185038cULL}, {84, 0x8b8742780c1e2f3bULL},
    {85, 0x0613bef021519721ULL}, {86, 0x8d8b9854ce1da919ULL}, {87, 0xc317ed030e27f1eaULL},
    {88, 0x7fd7c93fa544a37cULL}, {89, 0x5fea6273a88d6d7aULL}, {90, 0x297067e13345b546ULL},
    {91, 0x32aca3bd1e09bd65ULL}, {92, 0xb230d7e7628d5fbcULL}, {93, 0x24600634bdb465caULL},
    {94, 0xc16e1fcea7695dfbULL}, {95, 0xe67be6d3416ec9c7ULL}, {96, 0x1057311101e320a2ULL},
    {97, 0xbb464bdabf1a9375ULL}, {98, 0x81064543c3deff86ULL}, {99, 0x69bf6f54d6d08b04ULL},
    {100, 0x07af6387a56b8b48ULL}, {101, 0x10215663a7b76d16ULL}, {102, 0x4b7fc110e5d84e56ULL},
    {103, 0x7a98a0e2dbded694ULL}, {104, 0x2b5698538f0f039eULL}, {105, 0x4c43408777df687eULL},
    {106, 0x6b5366f2374d6adeULL}, {107, 0x456e82a326c4f7a5ULL}, {108, 0x069a7fc05c0f5b3aULL},
    {109, 0xa949dc3528c6ee11ULL}, {110, 0xe55a5d275bd899baULL}, {111, 0x9903460b27e55a19ULL},
    {112, 0x82870f8e8aa96c58ULL}, {113, 0x88e1371b30821f7dULL}, {114, 0x2a44a4c7c7cbc2f2ULL},
    {115, 0xa73119912ecb0465ULL}, {116, 0xa7cca281ed68322eULL}, {117, 0xdb1e3832170673d4ULL},
    {118, 0xb39c272b6ad2e454ULL}, {119, 0x14a7fc36a9cd7518ULL}, {120, 0xde1ed14cd5b803e2ULL},
    {121, 0x076b6709e534999cULL}, {122, 0x43ec21237cee166cULL}, {123, 0x7186754f4166657bULL},
    {124, 0x32a8a97add73b065ULL}, {125, 0x0032b8a88bc9eaf4ULL}, {126, 0x4ac5f3e6dc6509a4ULL},
    {127, 0x476aa790b418714dULL}, {128, 0x3926e98c12d1fec7ULL}, {129, 0x52e03f249208067bULL},
    {130, 0xaaac31dd9d460f5aULL}, {131, 0xeb0aa5b0994200ddULL}, {132, 0x27d2165afccd57ebULL},
    {133, 0x3a2be6adb4d71387ULL}, {134, 0xa70fa41a41367bc1ULL}, {135, 0x5a327619a6838fd8ULL},
    {136, 0x1216b766fb70cf6cULL}, {137, 0x56dc668c37aa3d64ULL}, {138, 0xbd4c48750d122064ULL},
    {139, 0xf8ea0f2ee36dfa70ULL}, {140, 0x6f5373d2a56d11c6ULL}, {141, 0x32aa49f8a03ca103ULL},
    {142, 0xa3152465de2a558dULL}, {143, 0x5d03080322c14f9bULL}, {144, 0xb66e07b4cce9ffa7ULL},
    {145, 0x473ec431e4513525ULL}, {146, 0xaa151c01bb9a57b5ULL}, {147, 0xf272a98ad43bcdf6ULL},
    {148, 0x3cebbff9e4fba261ULL}, {149, 0xab132bc9a19ea05cULL}, {150, 0xcf8d975817cac6d9ULL},
    {151, 0x9076c1d35bab0b3dULL}, {152, 0x15000ead1178c1a6ULL}, {153, 0x05073ecbe5913a4cULL},
    {154, 0xadb9b17c1d03afdbULL}, {155, 0x5902dc4b3ef65a62ULL}, {156, 0x18ebdfd2a68ab74aULL},
    {157, 0x8080027e3767124fULL}, {158, 0xd445b78c8e32f252ULL}, {159, 0xc22f8fd5ba1602c4ULL},
    {160, 0x25c2e632b333e693ULL}, {161, 0x1b8e1d0fc4251c98ULL}, {162, 0xe70c727da9423167ULL},
    {163, 0x68ff0dcd19accd2cULL}, {164, 0x84335dbfc7c3d6f9ULL}, {165, 0x2ad95f37dae64df1ULL},
    {166, 0xe06e640d9ca6958aULL}, {167, 0x1a43f56332268991ULL}, {168, 0x7ed8b6b031b971f4ULL},
    {169, 0xad7c61a907e157b4ULL}, {170, 0xda4f54025bd6a5e0ULL}, {171, 0x901f450a4448574dULL},
    {172, 0x35dc43b6ccbe1e5fULL}, {173, 0xf0dc33fb74269332ULL}, {174, 0xe3c02fc477f0c600ULL},
    {175, 0x6a12c05993ab7bc7ULL}, {176, 0xe4f97df1e697b40aULL}, {177, 0x5cddaef788eed4a4ULL},
    {178, 0xe0ba8c16f9d090f9ULL}, {179, 0x649dd63e6f433734ULL}, {180, 0x4000028ce9dac6a7ULL},
    {181, 0x28d977077eebf7d9ULL}, {182, 0x919d0db50498c36eULL}, {183, 0xac5b13c3b33544d4ULL},
    {184, 0x71ecb654af7f9fcdULL}, {185, 0x431af8c2ae1288daULL}, {186, 0x5822e603dfa35ab5ULL},
    {187, 0xc08258cf144524c0ULL}, {188, 0x2d2426664baff04aULL}, {189, 0xe18839dfce429906ULL},
    {190, 0x0985e7af31dc261dULL}, {191, 0x2406ff117ac921bdULL}, {192, 0xcf9133abff7d2c10ULL},
    {193, 0xdf0204eaf9e14c3cULL}, {194, 0x4d55a410366dc698ULL}, {195, 0xba24cb1668aaf908ULL},
    {196, 0x7441a44d006bf73fULL}, {197, 0x5ab2f0ef05f55dfaULL}, {198, 0x754ec237cbaaf8baULL},
    {199, 0x80fc6fe7f9450e8fULL}, {200, 0xb40fbfd492a73fb6ULL},
};

}  // namespace picture_cases

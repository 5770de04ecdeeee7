// Included ahead of every C++ source of the Windows build (-include).
//
// In C++23, GCC 12's <typeinfo> defines std::type_info::operator== inline, while MinGW's
// libstdc++.a still carries its older out-of-line definition (tinfo.o, linked into every
// program that uses RTTI). Wherever the compiler chose not to inline a call, as -Os does, each
// object file emitted its own copy and the two definitions clashed at link time. Forcing the
// inline definition to always be inlined means no object file defines the symbol, so the
// library's copy is the only one; the inline body is just a pointer comparison and a call of
// the library's type_info::__equal. Checked against GCC 12's header only.
#pragma once

#if defined(__cplusplus) && __cplusplus > 202002L && defined(__MINGW32__) && __GNUC__ == 12
#include <bits/c++config.h>
#pragma push_macro("_GLIBCXX23_CONSTEXPR")
#undef _GLIBCXX23_CONSTEXPR
// <typeinfo> uses this macro only for operator==.
#define _GLIBCXX23_CONSTEXPR constexpr __attribute__((__always_inline__))
#include <typeinfo>
#pragma pop_macro("_GLIBCXX23_CONSTEXPR")
#endif

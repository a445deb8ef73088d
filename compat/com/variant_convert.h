#pragma once
// Changing a VARIANT to another type, as the platform's VariantChangeType
// does with no flags, for the scalar kinds of variant.h: integers are
// rounded half to even and range-checked, a Boolean true counts as -1 (all
// bits set in an unsigned type), a string is read as a number with '.' as
// decimal separator, a number becomes its text with '.' (15 significant
// digits, 7 from a 4-byte float), and empty becomes 0, false or "".

#include "compat/com/variant.h"

namespace com {

// Whether a value of type `from` can be changed to `to` at all; any value
// can be changed to VT_EMPTY. A value may still not fit (DISP_E_OVERFLOW).
bool VariantTypeConvertible(VARTYPE from, VARTYPE to);

// dest := src as type vt (dest may be src). DISP_E_TYPEMISMATCH when the
// types do not convert, or a string is no number; DISP_E_OVERFLOW when the
// value does not fit the type. dest is left empty on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, VARTYPE vt);

} // namespace com

/*
 * Converts a VARIANT between the scalar types in two steps. The source is first taken apart into a
 * Scalar, which holds an exact signed or unsigned integer or a double, and the target is then
 * built from it. Booleans test for non-zero, floating targets are range-checked, and integer
 * targets are rounded and range-checked into two's-complement bits that are stored at the target's
 * width. Text is formatted from the number. convert fills a fresh VARIANT, and VariantChangeType
 * clears dest only after that has run, so dest and src may be the same variant.
 */
#include "compat/com/variant_convert.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace com {

namespace {

bool isSignedInteger(VARTYPE t) { return t == VT_I1 || t == VT_I2 || t == VT_I4 || t == VT_INT || t == VT_I8; }

bool isUnsignedInteger(VARTYPE t) { return t == VT_UI1 || t == VT_UI2 || t == VT_UI4 || t == VT_UINT || t == VT_UI8; }

bool isScalar(VARTYPE t)
{
    // VT_DATE is counted here, but VariantTypeConvertible still refuses date to text.
    return isSignedInteger(t) || isUnsignedInteger(t) || t == VT_R4 || t == VT_R8 || t == VT_DATE || t == VT_BOOL
           || t == VT_BSTR || t == VT_EMPTY;
}

// A source value taken apart; an integer is kept exact.
struct Scalar {
    enum class Kind { Signed, Unsigned, Floating } kind = Kind::Signed;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    bool boolean = false; // true is VARIANT_TRUE: every bit set, in any integer width
    bool single = false;  // a 4-byte float: 7 significant digits as text
};

Scalar fromSigned(std::int64_t i)
{
    Scalar s;
    s.i = i;
    return s;
}

Scalar fromUnsigned(std::uint64_t u)
{
    Scalar s;
    s.kind = Scalar::Kind::Unsigned;
    s.u = u;
    return s;
}

Scalar fromFloating(double d)
{
    Scalar s;
    s.kind = Scalar::Kind::Floating;
    s.d = d;
    return s;
}

std::optional<Scalar> takeApart(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: return fromSigned(0);
    case VT_BOOL: {
        // A true Boolean becomes -1, so a signed target gets -1; the boolean flag lets integerBits
        // turn it into all bits set for an unsigned target.
        Scalar s = fromSigned(v.boolVal ? -1 : 0);
        s.boolean = true;
        return s;
    }
    case VT_I1: return fromSigned(v.cVal);
    case VT_I2: return fromSigned(v.iVal);
    case VT_I4: return fromSigned(v.lVal);
    case VT_INT: return fromSigned(v.intVal);
    case VT_I8: return fromSigned(v.llVal);
    case VT_UI1: return fromUnsigned(v.bVal);
    case VT_UI2: return fromUnsigned(v.uiVal);
    case VT_UI4: return fromUnsigned(v.ulVal);
    case VT_UINT: return fromUnsigned(v.uintVal);
    case VT_UI8: return fromUnsigned(v.ullVal);
    case VT_R4: {
        Scalar s = fromFloating(v.fltVal);
        s.single = true;
        return s;
    }
    case VT_R8: return fromFloating(v.dblVal);
    case VT_DATE: return fromFloating(v.date);
    case VT_BSTR: {
        // Text is read as a number through variantToDouble; text that is no number makes the whole
        // conversion a type mismatch.
        const auto d = variantToDouble(v);
        return d ? std::optional<Scalar>(fromFloating(*d)) : std::nullopt;
    }
    // Arrays, by-reference values and any type not listed cannot be taken apart.
    default: return std::nullopt;
    }
}

double toDouble(const Scalar& s)
{
    switch (s.kind) {
    case Scalar::Kind::Signed: return static_cast<double>(s.i);
    case Scalar::Kind::Unsigned: return static_cast<double>(s.u);
    case Scalar::Kind::Floating: break;
    }
    return s.d;
}

bool isNonZero(const Scalar& s)
{
    switch (s.kind) {
    case Scalar::Kind::Signed: return s.i != 0;
    case Scalar::Kind::Unsigned: return s.u != 0;
    case Scalar::Kind::Floating: break;
    }
    return s.d != 0;
}

struct Limits {
    std::int64_t min;
    std::uint64_t max;
};

// Only integer targets reach this; the default serves VT_UI8, the one integer type not listed.
Limits limitsOf(VARTYPE t)
{
    switch (t) {
    case VT_I1: return {INT8_MIN, INT8_MAX};
    case VT_I2: return {INT16_MIN, INT16_MAX};
    case VT_I4:
    case VT_INT: return {INT32_MIN, INT32_MAX};
    case VT_I8: return {INT64_MIN, INT64_MAX};
    case VT_UI1: return {0, UINT8_MAX};
    case VT_UI2: return {0, UINT16_MAX};
    case VT_UI4:
    case VT_UINT: return {0, UINT32_MAX};
    default: return {0, UINT64_MAX};
    }
}

// The integer's two's-complement bits, when it fits the type.
std::optional<std::uint64_t> integerBits(const Scalar& s, VARTYPE t)
{
    const Limits l = limitsOf(t);
    // A true Boolean into an unsigned type is all ones, e.g. 255 for VT_UI1; into a signed type it
    // stays -1 and is checked below.
    if (s.boolean && l.min == 0)
        return s.i != 0 ? l.max : 0;
    switch (s.kind) {
    case Scalar::Kind::Signed:
        // The s.i > 0 test keeps a negative value from being compared as a huge unsigned number.
        if (s.i < l.min || (s.i > 0 && static_cast<std::uint64_t>(s.i) > l.max))
            return std::nullopt;
        return static_cast<std::uint64_t>(s.i);
    case Scalar::Kind::Unsigned:
        if (s.u > l.max)
            return std::nullopt;
        return s.u;
    case Scalar::Kind::Floating: break;
    }
    const double r = std::nearbyint(s.d); // the default rounding: half to even
    // max + 1 is exact in a double for every width (2^8 ... 2^64): an exclusive bound.
    const double above = static_cast<double>(l.max) + 1.0;
    if (!(r >= static_cast<double>(l.min) && r < above)) // NaN fails too
        return std::nullopt;
    // A negative value goes through int64 to get its two's-complement bits: -2.6 rounds to -3,
    // giving 0xFFFFFFFFFFFFFFFD, which storeInteger cuts to -3 for VT_I2.
    return r < 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(r)) : static_cast<std::uint64_t>(r);
}

// Cuts the bits to the target's width; integerBits has already checked that the value fits.
void storeInteger(VARIANT& v, VARTYPE t, std::uint64_t bits)
{
    switch (t) {
    case VT_I1: v.cVal = static_cast<std::int8_t>(bits); break;
    case VT_I2: v.iVal = static_cast<std::int16_t>(bits); break;
    case VT_I4: v.lVal = static_cast<std::int32_t>(bits); break;
    case VT_INT: v.intVal = static_cast<std::int32_t>(bits); break;
    case VT_I8: v.llVal = static_cast<std::int64_t>(bits); break;
    case VT_UI1: v.bVal = static_cast<std::uint8_t>(bits); break;
    case VT_UI2: v.uiVal = static_cast<std::uint16_t>(bits); break;
    case VT_UI4: v.ulVal = static_cast<std::uint32_t>(bits); break;
    case VT_UINT: v.uintVal = static_cast<std::uint32_t>(bits); break;
    default: v.ullVal = bits; break;
    }
}

std::u16string textOf(const Scalar& s)
{
    std::string text;
    if (s.kind == Scalar::Kind::Signed) {
        text = std::to_string(s.i);
    } else if (s.kind == Scalar::Kind::Unsigned) {
        text = std::to_string(s.u);
    } else {
        char buffer[64];
        const auto end =
            std::to_chars(buffer, buffer + sizeof buffer, s.d, std::chars_format::general, s.single ? 7 : 15).ptr;
        text.assign(buffer, end);
        for (char& c : text)
            if (c == 'e')
                c = 'E';
    }
    return std::u16string(text.begin(), text.end());
}

// `out` is empty on entry; its type is set once the value is in.
HRESULT convert(const VARIANT& src, VARTYPE vt, VARIANT& out)
{
    if (!VariantTypeConvertible(src.vt, vt))
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_EMPTY)
        return S_OK;
    if (src.vt == vt)
        return VariantCopy(&out, &src);
    const auto s = takeApart(src);
    if (!s)
        return DISP_E_TYPEMISMATCH;
    switch (vt) {
    // Any non-zero value is true, and the stored true is VARIANT_TRUE (-1).
    case VT_BOOL: out.boolVal = isNonZero(*s) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_R8: out.dblVal = toDouble(*s); break;
    case VT_R4: {
        const double d = toDouble(*s);
        // Overflow here means a magnitude above the largest float, e.g. 1e39.
        if (std::fabs(d) > FLT_MAX)
            return DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(d);
        break;
    }
    case VT_DATE: {
        // Days from the year 100 to the year 9999.
        const double d = toDouble(*s);
        // Both bounds are exclusive.
        if (!(d > -657435.0 && d < 2958466.0))
            return DISP_E_OVERFLOW;
        out.date = d;
        break;
    }
    case VT_BSTR: {
        // Empty becomes an empty string rather than "0", even though takeApart gave it 0.
        const std::u16string text = src.vt == VT_EMPTY ? u"" : textOf(*s);
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        break;
    }
    default: {
        const auto bits = integerBits(*s, vt);
        if (!bits)
            return DISP_E_OVERFLOW;
        storeInteger(out, vt, *bits);
        break;
    }
    }
    // The type is set last, so a failed conversion leaves out empty.
    out.vt = vt;
    return S_OK;
}

} // namespace

bool VariantTypeConvertible(VARTYPE from, VARTYPE to)
{
    // Any type converts to empty, even one that isScalar does not know.
    if (to == VT_EMPTY)
        return true;
    if (!isScalar(from) || !isScalar(to))
        return false;
    // A date as text depends on the locale's calendar; nothing here needs it.
    return !(from == VT_DATE && to == VT_BSTR);
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    // Converting into a separate variant lets dest be src, because src is read in full before dest
    // is cleared.
    Variant result;
    const HRESULT hr = convert(*src, vt, *result.get());
    // dest is cleared on failure too, which leaves it empty.
    VariantClear(dest);
    if (FAILED(hr))
        return hr;
    *dest = *result.get();
    // result is reset so it no longer holds the value, such as a string, that dest now owns.
    VariantInit(result.get()); // handed over to dest
    return S_OK;
}

} // namespace com

// Changing a variant's type as the platform's VariantChangeType does.
#include "compat/com/taskmem.h"
#include "compat/com/variant_convert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>

using namespace com;

namespace {

// Builds a variant with any type tag and a raw 64-bit payload, bypassing the typed factories, so
// cases can use types those factories never produce, such as a VT_R4 zero, a VT_ARRAY flag or
// VT_DATE; with bits 0 every narrower member of the union reads as zero.
Variant ofType(VARTYPE vt, std::uint64_t bits)
{
    Variant v;
    v.get()->vt = vt;
    v.get()->ullVal = bits;
    return v;
}

// A null bstrVal reads as "<null>". The Variant()-to-VT_BSTR case expects u"", so it passes only
// when the conversion stores an empty string rather than leaving the pointer null.
std::u16string text(const Variant& v) { return v.get()->bstrVal ? std::u16string(v.get()->bstrVal) : u"<null>"; }

TEST(VariantChangeType, NumbersBooleansAndText)
{
    // Only the fields that matter for each row are compared: number for numeric and boolean
    // targets, string for VT_BSTR targets, and neither for failures or VT_EMPTY.
    struct Case {
        Variant from;
        VARTYPE to;
        HRESULT result;
        double number;         // the result as a number, when it converts to one
        std::u16string string; // the result as text, when VT_BSTR
    };
    const Case cases[] = {
        // Rounded half to even, range-checked per type.
        {Variant::fromR8(1234.5), VT_I4, S_OK, 1234, u""},
        {Variant::fromR8(1235.5), VT_I2, S_OK, 1236, u""},
        {Variant::fromR8(-2.5), VT_I1, S_OK, -2, u""},
        {Variant::fromR8(127.4), VT_I1, S_OK, 127, u""},
        {Variant::fromR8(127.5), VT_I1, DISP_E_OVERFLOW, 0, u""},
        {Variant::fromR8(-0.4), VT_UI1, S_OK, 0, u""},
        {Variant::fromR8(-1), VT_UI4, DISP_E_OVERFLOW, 0, u""},
        {Variant::fromR8(4294967295.0), VT_UI4, S_OK, 4294967295.0, u""},
        {Variant::fromR8(4294967296.0), VT_UINT, DISP_E_OVERFLOW, 0, u""},
        {Variant::fromR8(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, 0, u""},
        {Variant::fromR8(std::numeric_limits<double>::quiet_NaN()), VT_I4, DISP_E_OVERFLOW, 0, u""},
        {Variant::fromR8(1e39), VT_R4, DISP_E_OVERFLOW, 0, u""},
        {Variant::fromR8(0.25), VT_R4, S_OK, 0.25, u""},
        {Variant::fromR8(3e6), VT_DATE, DISP_E_OVERFLOW, 0, u""},
        {Variant::fromI8(70000), VT_I2, DISP_E_OVERFLOW, 0, u""},
        {Variant::fromI8(-1), VT_UI8, DISP_E_OVERFLOW, 0, u""},
        {Variant::fromI8(2), VT_I4, S_OK, 2, u""},
        {Variant::fromUI2(59), VT_INT, S_OK, 59, u""},
        {Variant::fromUI2(200), VT_I1, DISP_E_OVERFLOW, 0, u""},
        // True is -1 in every number, all bits set in an unsigned one.
        {Variant::fromBool(true), VT_I2, S_OK, -1, u""},
        {Variant::fromBool(true), VT_R8, S_OK, -1, u""},
        {Variant::fromBool(true), VT_UI1, S_OK, 255, u""},
        {Variant::fromBool(true), VT_UI4, S_OK, 4294967295.0, u""},
        {Variant::fromBool(false), VT_UI2, S_OK, 0, u""},
        // Any number but 0 is true.
        {Variant::fromR8(0.5), VT_BOOL, S_OK, -1, u""},
        {Variant::fromI8(2), VT_BOOL, S_OK, -1, u""},
        {Variant::fromR8(0), VT_BOOL, S_OK, 0, u""},
        // Text with '.' both ways; a string that is no number does not convert.
        {Variant::fromR8(1234.5), VT_BSTR, S_OK, 0, u"1234.5"},
        {Variant::fromR8(0.1), VT_BSTR, S_OK, 0, u"0.1"},
        {Variant::fromR8(1e20), VT_BSTR, S_OK, 0, u"1E+20"},
        {ofType(VT_R4, 0), VT_BSTR, S_OK, 0, u"0"},
        {Variant::fromI8(-42), VT_BSTR, S_OK, 0, u"-42"},
        {Variant::fromBool(true), VT_BSTR, S_OK, 0, u"-1"},
        {Variant::fromBool(false), VT_BSTR, S_OK, 0, u"0"},
        {Variant(), VT_BSTR, S_OK, 0, u""},
        {Variant::fromString(u"12.5"), VT_R8, S_OK, 12.5, u""},
        {Variant::fromString(u"12.5"), VT_I4, S_OK, 12, u""},
        {Variant::fromString(u"12,5"), VT_R8, DISP_E_TYPEMISMATCH, 0, u""},
        {Variant::fromString(u"x"), VT_BOOL, DISP_E_TYPEMISMATCH, 0, u""},
        // Empty is 0 or false; anything becomes empty.
        {Variant(), VT_I4, S_OK, 0, u""},
        {Variant(), VT_BOOL, S_OK, 0, u""},
        {Variant::fromR8(5), VT_EMPTY, S_OK, 0, u""},
        // No arrays, no objects, no dates as text.
        {Variant::fromR8(5), VT_ARRAY | VT_R8, DISP_E_TYPEMISMATCH, 0, u""},
        {Variant::fromR8(5), 9 /* VT_DISPATCH */, DISP_E_TYPEMISMATCH, 0, u""},
        {ofType(VT_ARRAY | VT_I4, 0), VT_I4, DISP_E_TYPEMISMATCH, 0, u""},
        {ofType(VT_DATE, 0), VT_BSTR, DISP_E_TYPEMISMATCH, 0, u""},
    };
    // The outstanding task-memory count is taken once before the loop and compared at the end.
    // Every stale destination string and every converted BSTR must therefore be freed by the
    // conversion or by the Variant destructors.
    const long before = taskMemOutstanding();
    for (const Case& c : cases) {
        // The destination starts out holding a string. This checks that its old contents are
        // released on success, and that on failure it is left VT_EMPTY rather than still holding
        // "stale".
        Variant out = Variant::fromString(u"stale");
        const HRESULT hr = VariantChangeType(out.get(), c.from.get(), c.to);
        const auto where = ::testing::Message() << "vt " << c.from.vt() << " to " << c.to;
        // This stops at the first wrong HRESULT, because the checks after it assume the conversion
        // outcome matched.
        ASSERT_EQ(hr, c.result) << where;
        if (FAILED(hr)) {
            EXPECT_EQ(out.vt(), VT_EMPTY) << where;
            continue;
        }
        ASSERT_EQ(out.vt(), c.to) << where;
        if (c.to == VT_BSTR)
            EXPECT_EQ(text(out), c.string) << where;
        else if (c.to == VT_EMPTY)
            continue;
        else if (c.to == VT_UI4 || c.to == VT_UI1 || c.to == VT_UI2)
            EXPECT_EQ(static_cast<double>(c.to == VT_UI4   ? out.get()->ulVal
                                          : c.to == VT_UI1 ? out.get()->bVal
                                                           : out.get()->uiVal),
                      c.number)
                << where;
        else
            EXPECT_EQ(variantToDouble(*out.get()), c.number) << where;
    }
    // Equal counts mean that no conversion, successful or failed, left a task-memory allocation
    // behind.
    EXPECT_EQ(taskMemOutstanding(), before);
}

TEST(VariantChangeType, InPlaceAndConvertibleTypes)
{
    // Source and destination are the same variant here, so the double must be read before the slot
    // is overwritten with the new string. 2.5 is formatted as "2.5".
    Variant v = Variant::fromR8(2.5);
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), VT_BSTR), S_OK);
    EXPECT_EQ(text(v), u"2.5");
    // Parsing that text back in place must give exactly 2.5f, which is representable in single
    // precision.
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), VT_R4), S_OK);
    EXPECT_EQ(v.get()->fltVal, 2.5f);

    // Each listed target must be reachable from each of these five common source types.
    for (const VARTYPE to : {VT_EMPTY, VT_BOOL, VT_I1, VT_I2, VT_I4, VT_INT, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UINT,
                             VT_UI8, VT_R4, VT_R8, VT_DATE, VT_BSTR})
        for (const VARTYPE from : {VT_BOOL, VT_I4, VT_R8, VT_INT, VT_EMPTY})
            EXPECT_TRUE(VariantTypeConvertible(from, to)) << from << " to " << to;
    // From VT_R8 these are refused: the listed raw codes, including 9 (marked as VT_DISPATCH
    // above), the array and by-reference flags, and the out-of-range code 0xFFF.
    for (const VARTYPE to : {VARTYPE(1), VARTYPE(6), VARTYPE(9), VARTYPE(10), VARTYPE(12), VARTYPE(13), VARTYPE(14),
                             VARTYPE(VT_ARRAY | VT_R8), VARTYPE(VT_BYREF | VT_I4), VARTYPE(0xFFF)})
        EXPECT_FALSE(VariantTypeConvertible(VT_R8, to)) << to;
}

} // namespace

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

// Late-bound automation of a running office application: attach to the instance the user has open,
// then read properties and call methods by name. Nothing obtained here is kept between calls.
namespace korivane {

// One object of the application's object model. Opaque; released when the last handle goes.
class OfficeObject {
public:
    virtual ~OfficeObject() = default;
};
using OfficeObjectPtr = std::shared_ptr<OfficeObject const>;

// The value kinds that cross the automation boundary, numbered as the automation protocol numbers
// them (the numbers appear in error texts).
enum class VariantType : std::uint16_t {
    empty = 0,
    i2 = 2,
    i4 = 3,
    r4 = 4,
    r8 = 5,
    bstr = 8,
    dispatch = 9,
    boolean = 11,
    // A 32-bit integer the callee writes back through the reference.
    byref_i4 = 16387,
};

// A tagged value: which member is meaningful follows from `type`.
struct Variant {
    VariantType type = VariantType::empty;
    // i2, i4, r4, r8 (widened; r4 keeps single precision).
    double number = 0;
    bool flag = false;
    std::string text;
    // May be null even when the type is dispatch.
    OfficeObjectPtr object;
    std::shared_ptr<std::int32_t> ref;

    static Variant of_number(VariantType type, double value)
    {
        Variant v;
        v.type = type;
        v.number = value;
        return v;
    }
    static Variant i2(std::int16_t value) { return of_number(VariantType::i2, value); }
    static Variant i4(std::int32_t value) { return of_number(VariantType::i4, value); }
    static Variant r4(float value) { return of_number(VariantType::r4, value); }
    static Variant r8(double value) { return of_number(VariantType::r8, value); }
    static Variant boolean(bool value)
    {
        Variant v;
        v.type = VariantType::boolean;
        v.flag = value;
        return v;
    }
    static Variant bstr(std::string value)
    {
        Variant v;
        v.type = VariantType::bstr;
        v.text = std::move(value);
        return v;
    }
    static Variant dispatch(OfficeObjectPtr value)
    {
        Variant v;
        v.type = VariantType::dispatch;
        v.object = std::move(value);
        return v;
    }
    static Variant byref_i4(std::shared_ptr<std::int32_t> value)
    {
        Variant v;
        v.type = VariantType::byref_i4;
        v.ref = std::move(value);
        return v;
    }
};

// How a member is invoked: as a method, as a property read, or whichever the member is.
enum class CallKind { method = 1, property_get = 2, either = 3 };

class OfficeAutomation {
public:
    virtual ~OfficeAutomation() = default;

    // The running instance registered under a programmatic identifier ("Word.Application"). Fails
    // with the context "GetActiveObject({}) — instance not running?" when there is none.
    virtual Result<OfficeObjectPtr> get_active_object(std::string const& prog_id) = 0;

    // Invokes a member by name with the arguments in the member's own order. An unknown member
    // fails with the context "GetIDsOfNames({})", a failing call with "Invoke({})". Callee-filled
    // references are written back into `arguments`.
    virtual Result<Variant> invoke(OfficeObject const& object, std::string const& member, CallKind kind,
                                   std::vector<Variant>& arguments) = 0;

    // The object's identity: two handles with the same identity are the same object. None when the
    // object does not tell.
    virtual std::optional<std::uintptr_t> identity(OfficeObject const& object) = 0;
};

} // namespace korivane

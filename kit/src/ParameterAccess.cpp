// A device's parameters and the ports that can drive them: a packet waiting
// on a parameter's port replaces the stored value when the value is read.
#include <cstdint>

#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "kit/src/Exp2.h"

namespace {

// min + truncate(offset), kept inside int32 (NaN adds nothing).
int32_t OffsetInt(int32_t minimum, float offset) {
    int64_t step = 0;
    // A NaN compares unequal to itself, so it skips this block and the step stays 0.
    if (offset == offset) {
        // Casting a float beyond the int64 range is undefined, so the offset is capped first. 2^32
        // is wider than the whole int32 span, so a capped offset still saturates below:
        // -2147483648 + 4294967296 = 2147483648, which returns INT32_MAX.
        if (offset >= 4294967296.0f)
            step = INT64_C(4294967296);
        else if (offset <= -4294967296.0f)
            step = -INT64_C(4294967296);
        else
            step = static_cast<int64_t>(offset);
    }
    const int64_t value = static_cast<int64_t>(minimum) + step;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

float RangeOf(const Parameter& p) {
    // Subtracted in 64 bits, because a range such as INT32_MIN to INT32_MAX overflows 32.
    return static_cast<float>(static_cast<int64_t>(p.maximum.i) - static_cast<int64_t>(p.minimum.i));
}

}  // namespace

// One port is appended per parameter, and the getters below use the parameter's index to ask for
// port data, so both lists must keep the same order. Non-zero options also overwrite those in the
// caller's object; zero keeps what the parameter already has.
void Device::AddParameter(Parameter& parameter, uint32_t options) {
    if (options != 0) parameter.options = options;
    parameters.Add(parameter);
    Port* port = new Port();
    port->owner = this;
    port->typeMask = PacketParameter | PacketScalar;
    parameterPorts.push_back(port);
}

Parameter* Device::GetIntParameter(const char* parameterName) {
    if (!parameterName) return nullptr;
    const int32_t index = parameters.Find(parameterName);
    Parameter* p = parameters.Get(index);
    HXPacket* data = GetParameterPortData(index);
    if (!data) return p;
    if (p) {
        const int32_t type = data->GetType();
        if (type == PacketParameter) {
            const Parameter* carried = data->ParameterRecord();
            if (carried->type == ParameterType::Integer || carried->type == ParameterType::Enumeration) {
                // Upper bound first, then lower: over 0..10 a carried 14 stores 10 and -3 stores
                // 0.
                int32_t v = carried->value.i < p->maximum.i ? carried->value.i : p->maximum.i;
                if (p->minimum.i > v) v = p->minimum.i;
                p->value.i = v;
            } else if (carried->type == ParameterType::Float) {
                float x = carried->value.f;
                if (x <= 0.0f)
                    x = 0.0f;
                else if (!(x < 1.0f))
                    x = 1.0f;  // 1 and above, and NaN
                // The float is a fraction of the range, truncated: 0.25 over 0..10 gives 2.5 and
                // stores 2.
                p->value.i = OffsetInt(p->minimum.i, RangeOf(*p) * x);
            }
        } else if (type == PacketScalar) {
            const float s = data->Scalar()->value;
            p->value.i = OffsetInt(p->minimum.i, RangeOf(*p) * s);
        }
    }
    // Reached for unknown names and unused packet types too, so the packet fetched above is
    // released on every path.
    HXPacket::Release(data);
    return p;
}

Parameter* Device::GetFloatParameter(const char* parameterName) {
    if (!parameterName) return nullptr;
    const int32_t index = parameters.Find(parameterName);
    Parameter* p = parameters.Get(index);
    HXPacket* data = GetParameterPortData(index);
    if (!data) return p;
    if (p) {
        const int32_t type = data->GetType();
        bool have = false;
        float x = 0.0f;
        if (type == PacketParameter) {
            const Parameter* carried = data->ParameterRecord();
            if (carried->type == ParameterType::Float) {
                x = carried->value.f;
                have = true;
            }
        } else if (type == PacketScalar) {
            x = data->Scalar()->value;
            have = true;
        }
        if (have) {
            if (p->scaleFlags & ExponentialScale) {
                // Bends 0..1 onto an exponential curve that keeps both ends: 0 gives 2^-4 = 0.0625
                // and so 0, 1 gives 2^4 = 16 and so 1, while 0.5 gives 0.9375 / 15.9375, about
                // 0.059.
                const double power = hxkit::Exp2(8.0 * (static_cast<double>(x) - 0.5));
                x = static_cast<float>((power - 0.0625) / 15.9375);
            }
            const float minimum = p->minimum.f;
            const float maximum = p->maximum.f;
            // Absolute input is the value itself, held within the bounds; otherwise it is a
            // fraction of the range, so 0.25 over 2..10 stores 4.
            if (p->options & AbsoluteInput) {
                float v = x < maximum ? x : maximum;
                if (minimum > v) v = minimum;
                p->value.f = v;
            } else {
                p->value.f = (maximum - minimum) * x + minimum;
            }
        }
    }
    HXPacket::Release(data);
    return p;
}

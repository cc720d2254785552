/*
 * Drives a device's two save and two load calls through string streams and turns an exception into
 * a problem text that names the call. The form picks the pair: settings use Save and Load, results
 * use SaveOutputs and LoadOutputs. A save that answers false is reported as a problem, while a
 * load that answers false is passed back as an ordinary answer for the caller to judge.
 */
#include "host/validate/Forms.h"

#include <exception>
#include <sstream>

#include "contract/Device.h"

namespace host::validate {

namespace {

// Runs one of the four calls; false with `problem` when it throws (no
// exception may cross the library boundary).
template <class Call>
bool Guarded(const char* name, Call call, bool& answer, std::string& problem) {
    try {
        // Written only when the call returns, so after an exception the caller's answer keeps its
        // earlier value.
        answer = call();
        return true;
    } catch (const std::exception& e) {
        problem = std::string(name) + " let an exception out: " + e.what();
    } catch (...) {
        problem = std::string(name) + " let an exception out";
    }
    return false;
}

}  // namespace

bool SaveForm(Device* device, Form form, std::string& bytes, std::string& problem) {
    const bool settings = form == Form::Settings;
    const char* name = settings ? "Save" : "SaveOutputs";
    std::ostringstream out(std::ios::out | std::ios::binary);
    bool ok = false;
    if (!Guarded(name, [&] { return settings ? device->Save(out) : device->SaveOutputs(out); }, ok, problem))
        return false;
    if (!ok) {
        problem = std::string(name) + " answers false";
        return false;
    }
    // Reached only after a successful save; on both failure paths the caller's bytes stay as they
    // were.
    bytes = out.str();
    return true;
}

bool LoadForm(Device* device, Form form, const std::string& bytes, bool& accepted, std::string& problem) {
    const bool settings = form == Form::Settings;
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    return Guarded(settings ? "Load" : "LoadOutputs",
                   [&] { return settings ? device->Load(in) : device->LoadOutputs(in); }, accepted, problem);
}

std::string CompareForms(const std::string& first, const std::string& second) {
    if (first == second) return "the same " + std::to_string(first.size()) + " bytes";
    // Stops at the end of the shorter string when it is a prefix of the longer: "abc" against
    // "abcde" gives byte 3, "abcd" against "abxd" gives byte 2.
    size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
    return std::to_string(first.size()) + " and " + std::to_string(second.size()) +
           " bytes, first different at byte " + std::to_string(at);
}

void EditDevice(Device* device) {
    for (int32_t i = 0; i < device->parameters.Count(); ++i) {
        Parameter& p = *device->parameters.Get(i);
        switch (p.type) {
            case ParameterType::Float: {
                // A value some way into the range, never the default.
                float value = p.minimum.f + 0.3125f * (p.maximum.f - p.minimum.f);
                // In a range of 0 to 1 the edit is 0.3125, or 0.6875 if the parameter already
                // holds 0.3125. With equal bounds both formulas give the same number and nothing
                // changes.
                if (value == p.value.f) value = p.minimum.f + 0.6875f * (p.maximum.f - p.minimum.f);
                // False only for NaN, which bounds that are not finite can produce; the old value
                // then stays.
                if (value == value) p.value.f = value;
                break;
            }
            case ParameterType::Integer:
            case ParameterType::Enumeration:
                // With a range of 0 to 5, a value of 5 becomes 0 and any other becomes 5, so the
                // result always differs. A range of a single value is left alone.
                if (p.maximum.i > p.minimum.i) p.value.i = p.value.i == p.maximum.i ? p.minimum.i : p.maximum.i;
                break;
            default:
                break;
        }
    }
    device->SetLabel("Edited by the validator");
    device->position[0] = 1.5f;
    device->position[1] = -2.25f;
}

}  // namespace host::validate

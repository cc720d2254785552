// Saved forms as the checks handle them: a device's Save, Load, SaveOutputs
// and LoadOutputs with byte strings, exceptions caught and named (none may
// cross the library boundary), and the edits that make a device differ from
// a fresh one.
#pragma once

#include <string>

class Device;

namespace host::validate {

enum class Form { Settings, Results };

// Runs Save (or SaveOutputs) into `bytes`; false with `problem` when it
// answers false or throws.
bool SaveForm(Device* device, Form form, std::string& bytes, std::string& problem);

// Runs Load (or LoadOutputs) on `bytes`. `accepted` is its answer; false
// with `problem` only when it throws.
bool LoadForm(Device* device, Form form, const std::string& bytes, bool& accepted, std::string& problem);

// "the same 361 bytes" or where two forms first differ.
std::string CompareForms(const std::string& first, const std::string& second);

// Changes every parameter to another value inside its range, the label and
// the position, as a user's edits would.
void EditDevice(Device* device);

}  // namespace host::validate

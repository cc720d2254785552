// TEMPORARY: stands in for the saved forms until kit/DeviceIO.cpp lands.
#include "kit/Device.h"
bool Device::Load(std::istream&) { return false; }
bool Device::Save(std::ostream&) { return false; }
bool Device::LoadOutputs(std::istream&) { return false; }
bool Device::SaveOutputs(std::ostream&) { return false; }

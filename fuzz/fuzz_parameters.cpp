// Parameter block ("PAR2"/"PARM" and "P1" records) read twice: into a set
// that rebuilds itself from the block, and by name into a set holding one
// parameter of each kind the loading rules tell apart. Both sets are then
// copied and saved, which walks every text the reader produced.
#include "fuzz_support.h"

namespace {

ParameterSet ByNameSet() {
    ParameterSet set;
    set.Add(Parameter("p", 1, 0, 9, 0));
    set.Add(Parameter("Roughness", 0.5f, 0.0f, 1.0f, 0));
    Parameter choice("Type", 0, 0, 1, 0);
    choice.MakeEnumeration(-1);
    choice.SetEnumName(0, "Simple");
    set.Add(choice);
    Parameter keep("Keep", 2, 0, 9, 0);
    keep.options = KeepOnLoad;
    set.Add(keep);
    Parameter valueless("Button", 0, 0, 1, 0);
    valueless.type = ParameterType::Valueless;
    set.Add(valueless);
    Parameter whole("Whole", 0, 0, 1, 0);
    whole.type = ParameterType::WholeRecord;
    set.Add(whole);
    return set;
}

void LoadAndUse(ParameterSet& set, const std::string& bytes) {
    std::istringstream in(bytes);
    set.Load(in);
    fuzzing::RequireSoundTexts(set);
    ParameterSet copy = set;
    std::ostringstream out;
    HX_FUZZ_REQUIRE(copy.Save(out));
    HX_FUZZ_REQUIRE(set.Save(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Prepare();
    fuzzing::LeakGuard guard;
    const std::string bytes = fuzzing::AsString(data, size);
    {
        ParameterSet rebuilt;
        rebuilt.rebuildOnLoad = true;
        LoadAndUse(rebuilt, bytes);
    }
    {
        ParameterSet byName = ByNameSet();
        LoadAndUse(byName, bytes);
    }
    return 0;
}

// The Terrace device on its own, without a host: the terrace curve and the
// saved form. (The stage that builds this project also runs the device in
// the host program, in a graph with other plug-ins' devices.)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "Terrace.h"
#include "kit/SavedForm.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

std::string Saved(Device& device) {
    std::ostringstream out;
    Check(device.Save(out), "Save answers true");
    return out.str();
}

void TerraceCurve() {
    struct Case {
        float height;
        int32_t steps;
        float smoothness;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 4, 0.0f, 0.0f},     {0.3f, 4, 0.0f, 0.25f},  {0.99f, 4, 0.0f, 0.75f},
        {1.0f, 4, 0.0f, 1.0f},     {0.7f, 1, 0.0f, 0.0f},   {-0.1f, 4, 0.0f, -0.25f},
        {0.3f, 4, 0.5f, 0.25f},    // before the smooth part of the step
        {0.1f, 4, 1.0f, 0.088f},   // 0.4 up a step that is all rise, eased to 0.352
        {0.45f, 4, 0.5f, 0.412f},  // ramp 0.6 eased to 0.648
    };
    for (const Case& c : cases) {
        const float got = terraces::TerraceHeight(c.height, c.steps, c.smoothness);
        Check(std::fabs(got - c.expected) < 1e-6f,
              "TerraceHeight(" + std::to_string(c.height) + ", " + std::to_string(c.steps) +
                  ", " + std::to_string(c.smoothness) + ") = " + std::to_string(got));
    }
    // With any smoothness the curve never falls, and a smooth one reaches
    // each level without a jump.
    for (float smoothness : {0.0f, 0.3f, 1.0f}) {
        float last = terraces::TerraceHeight(0.0f, 5, smoothness);
        float biggestJump = 0.0f;
        for (int i = 1; i <= 1000; ++i) {
            const float h = terraces::TerraceHeight(static_cast<float>(i) / 1000.0f, 5, smoothness);
            Check(h >= last, "never falls at smoothness " + std::to_string(smoothness));
            biggestJump = std::fmax(biggestJump, h - last);
            last = h;
        }
        if (smoothness > 0.0f)
            Check(biggestJump < 0.05f, "no step jumps at smoothness " + std::to_string(smoothness));
        else
            Check(biggestJump > 0.19f, "sharp steps jump a whole level");
    }
}

void SavedFormRoundTrips() {
    Terrace edited;
    edited.parameters.Get(edited.parameters.Find("Steps"))->value.i = 5;
    edited.parameters.Get(edited.parameters.Find("Smoothness"))->value.f = 0.6f;
    edited.SetLabel("Rice fields");
    edited.enabled = false;
    const std::string bytes = Saved(edited);
    Check(bytes.compare(0, 4, "TRRC") == 0, "the saved form opens with the tag");

    Terrace loaded;
    std::istringstream in(bytes);
    Check(loaded.Load(in), "Load takes the saved form");
    Check(loaded.GetIntParameter("Steps")->value.i == 5, "Steps restored");
    Check(loaded.GetFloatParameter("Smoothness")->value.f == 0.6f, "Smoothness restored");
    Check(std::strcmp(loaded.GetLabel(), "Rice fields") == 0, "label restored");
    Check(!loaded.enabled, "switch restored");
    Check(Saved(loaded) == bytes, "saved again, the same bytes");

    // Another device's form, and a form cut short, are refused.
    std::string other = bytes;
    std::memcpy(&other[0], "EXIV", 4);
    for (const std::string& bad : {other, bytes.substr(0, bytes.size() / 2)}) {
        Terrace target;
        std::istringstream badIn(bad);
        Check(!target.Load(badIn), "a foreign or truncated form is refused");
    }
}

// A form of version 1, written before "Smoothness" existed, keeps its steps
// sharp; a form newer than the device knows is refused untouched.
void OlderAndNewerForms() {
    Terrace first;
    first.parameters.Get(first.parameters.Find("Steps"))->value.i = 3;
    first.parameters.list.erase(first.parameters.list.begin() + first.parameters.Find("Smoothness"));
    std::ostringstream out;
    hxkit::SaveEnveloped(first, out, 1);

    Terrace loaded;
    std::istringstream in(out.str());
    Check(loaded.Load(in), "a version 1 form loads");
    Check(loaded.GetIntParameter("Steps")->value.i == 3, "its steps are taken");
    Check(loaded.GetFloatParameter("Smoothness")->value.f == 0.0f, "its steps stay sharp");

    Terrace edited;
    edited.parameters.Get(edited.parameters.Find("Steps"))->value.i = 5;
    std::string newer = Saved(edited);
    newer[4] = 3;
    Terrace target;
    std::istringstream newerIn(newer);
    Check(!target.Load(newerIn), "a form of a newer version is refused");
    Check(target.GetIntParameter("Steps")->value.i == 8, "and changes nothing");
}

}  // namespace

int main() {
    TerraceCurve();
    SavedFormRoundTrips();
    OlderAndNewerForms();
    if (failures) {
        std::printf("%d checks failed\n", failures);
        return 1;
    }
    std::printf("all checks passed\n");
    return 0;
}

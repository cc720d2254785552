// The Terrace device on its own, without a host: the terrace curve, a build
// of a fed heightfield with its smoothness driven through its port, and the
// saved form. (The stage that builds this project also runs the device in
// the host program, in a graph with other plug-ins' devices.)
#include <cmath>
#include <sstream>
#include <string>

#include "Terrace.h"
#include "kit/SavedForm.h"
#include "kit/testing/DeviceTest.h"

using namespace hxkit::testing;

namespace {

Checks checks;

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
    for (const Case& c : cases)
        checks.Near(terraces::TerraceHeight(c.height, c.steps, c.smoothness), c.expected, 1e-6f,
                    "TerraceHeight(" + std::to_string(c.height) + ", " + std::to_string(c.steps) + ", " +
                        std::to_string(c.smoothness) + ")");
    // With any smoothness the curve never falls, and a smooth one reaches
    // each level without a jump.
    for (float smoothness : {0.0f, 0.3f, 1.0f}) {
        float last = terraces::TerraceHeight(0.0f, 5, smoothness);
        float biggestJump = 0.0f;
        for (int i = 1; i <= 1000; ++i) {
            const float h = terraces::TerraceHeight(static_cast<float>(i) / 1000.0f, 5, smoothness);
            checks.That(h >= last, "never falls at smoothness " + std::to_string(smoothness));
            biggestJump = std::fmax(biggestJump, h - last);
            last = h;
        }
        if (smoothness > 0.0f)
            checks.That(biggestJump < 0.05f, "no step jumps at smoothness " + std::to_string(smoothness));
        else
            checks.That(biggestJump > 0.19f, "sharp steps jump a whole level");
    }
}

// region: build
// A build of a fed heightfield gives the curve of every sample, at the
// smoothness its port delivers; a packet of another type builds nothing.
void Builds() {
    Terrace device;
    device.parameters.Get(device.parameters.Find("Steps"))->value.i = 4;
    InputFeeder input, smoothness;
    checks.That(input.ConnectInput(device, 0), "the input connects");
    checks.That(smoothness.ConnectParameter(device, "Smoothness"), "the smoothness port connects");
    input.Feed(MakeHeightfield(3, 1, {0.3f, 0.45f, 0.99f}));
    smoothness.Feed(MakeScalar(0.5f));  // half of the range 0..1

    TestContext context(3, 1);
    checks.That(device.Build(&context) == BuildDone, "a heightfield builds");
    std::vector<float> expected;
    for (float h : {0.3f, 0.45f, 0.99f}) expected.push_back(terraces::TerraceHeight(h, 4, 0.5f));
    checks.Near(OutputSamples(device), expected, 0.0f, "each sample terraced at the port's smoothness");

    Terrace other;
    InputFeeder scalar;
    scalar.ConnectInput(other, 0);
    scalar.Feed(MakeScalar(0.5f));
    checks.That(other.Build(&context) == BuildNothing, "a scalar packet builds nothing");
    checks.That(OutputPacket(other) == nullptr, "and stores nothing");
}
// end region

void SavedForms() {
    Terrace edited;
    edited.parameters.Get(edited.parameters.Find("Steps"))->value.i = 5;
    edited.parameters.Get(edited.parameters.Find("Smoothness"))->value.f = 0.6f;
    edited.SetLabel("Rice fields");
    edited.enabled = false;
    checks.Passes(SavedFormRoundTrips(edited), "the saved form reads back into the same bytes");
    checks.Passes(RefusesDamagedForms(edited), "a foreign or cut form is refused");

    std::ostringstream out;
    edited.Save(out);
    checks.That(out.str().compare(0, 4, "TRRC") == 0, "the saved form opens with the tag");
    Terrace loaded;
    std::istringstream in(out.str());
    checks.That(loaded.Load(in), "Load takes the saved form");
    checks.That(loaded.GetIntParameter("Steps")->value.i == 5, "Steps restored");
    checks.That(loaded.GetFloatParameter("Smoothness")->value.f == 0.6f, "Smoothness restored");
    checks.That(std::string(loaded.GetLabel()) == "Rice fields", "label restored");
    checks.That(!loaded.enabled, "switch restored");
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
    checks.That(loaded.Load(in), "a version 1 form loads");
    checks.That(loaded.GetIntParameter("Steps")->value.i == 3, "its steps are taken");
    checks.That(loaded.GetFloatParameter("Smoothness")->value.f == 0.0f, "its steps stay sharp");

    Terrace edited;
    edited.parameters.Get(edited.parameters.Find("Steps"))->value.i = 5;
    std::ostringstream saved;
    edited.Save(saved);
    std::string newer = saved.str();
    newer[4] = 3;
    Terrace target;
    std::istringstream newerIn(newer);
    checks.That(!target.Load(newerIn), "a form of a newer version is refused");
    checks.That(target.GetIntParameter("Steps")->value.i == 8, "and changes nothing");
}

}  // namespace

// region: main
int main() {
    TestServices services;
    TerraceCurve();
    Builds();
    SavedForms();
    OlderAndNewerForms();
    checks.Passes(services.Leaks(), "every packet and block given back");
    checks.That(services.OtherThreadCalls() == 0, "only the calling thread called the host");
    return checks.Result();
}
// end region

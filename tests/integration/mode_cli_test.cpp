// hxhost run --mode: each build mode by name and by number, the mode's name
// in the summary and in what the run says, and spellings it refuses.
#include <nlohmann/json.hpp>

#include "tests/support/CliFixture.h"

using namespace hxtest;

namespace {

const char* kNoise = R"(
  "world": { "extent": [0, 0, 30, 15], "resolution": 16 },
  "devices": [ { "name": "noise", "tag": "EXSG" }, { "name": "out", "tag": "EXSO" } ],
  "connections": [ { "from": "noise", "to": "out" } ]
)";

}  // namespace

TEST_F(Cli, ModeIsTakenByNameOrNumberAndNamedInTheSummary) {
    Graph("g.json", kNoise);
    struct Case {
        const char* given;
        const char* name;
        const char* said;  // what the run says of the pictures; "" for none
    } cases[] = {
        {"full", "full", ""},
        {"0", "full", ""},
        {"preview", "preview", "A preview build writes no pictures"},
        {"1", "preview", "A preview build writes no pictures"},
        {"third", "third", "A third-mode build writes no pictures"},
        {"2", "third", "A third-mode build writes no pictures"},
    };
    for (const Case& c : cases) {
        Result r = Run(std::string("run g.json --out pics --summary run.json --mode ") + c.given);
        ASSERT_EQ(r.status, 0) << c.given << ": " << r.err;
        nlohmann::json summary = nlohmann::json::parse(ReadFile(dir_ / "run.json"), nullptr, false);
        EXPECT_EQ(summary["mode"], c.name) << c.given;
        if (*c.said) EXPECT_NE(r.out.find(c.said), std::string::npos) << c.given << ": " << r.out;
        else EXPECT_EQ(r.out.find("writes no pictures"), std::string::npos) << c.given << ": " << r.out;
    }
    for (const char* refused : {"Full", "3", "-1", "00", "full "}) {
        Result r = Run(std::string("run g.json --mode '") + refused + "'");
        EXPECT_EQ(r.status, 2) << refused;
        EXPECT_NE(r.err.find(std::string("--mode: unknown build mode \"") + refused + "\" (full, preview or third)"),
                  std::string::npos)
            << refused << ": " << r.err;
    }
}

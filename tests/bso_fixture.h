// The base directory of the flow-file mailer's tests: FARDEL.CFG names
// the outbound OUT, which is "Out" on disk, so that a flow file must give
// the name as it is on disk.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/testutil.h"

namespace fardeltest {

inline const char* const BSOFAKE = "2024-03-05 14:07:33";  // BASE36 67J
inline const std::string BSOHEAD = "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 250/5\n";
inline const std::string BSOCFG =
    "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n"
    "MAILER    BSO\r\n"
    "FARDEL    OUT\r\n";

struct BsoBase {
    TempDir dir;
    std::string real;  // the outbound's absolute path, links resolved

    explicit BsoBase(const std::string& cfg = BSOCFG, bool mkout = true) {
        writefile(dir / "CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
        writefile(dir / "FARDEL.CFG", cfg);
        makedirs(dir / "netmail");
        if (mkout) makedirs(dir / "Out");
        real = std::filesystem::canonical(dir.path).string() + "/Out";
    }
    std::string out(const std::string& name) const { return dir / ("Out/" + name); }
    std::string line(const std::string& bundle) const { return "^" + real + "/" + bundle + "\n"; }
    void put(int n, const Msg& m) const { writefile(dir / ("netmail/" + std::to_string(n) + ".MSG"), msgfile(m)); }
    RunResult run(const std::vector<std::string>& args, const char* when = BSOFAKE,
                  const std::vector<std::pair<std::string, std::string>>& env = {},
                  const std::string& prefix = "") const {
        return runfardel(args, RunOpts{dir.path, env, when ? when : "", "", prefix});
    }
};

}  // namespace fardeltest

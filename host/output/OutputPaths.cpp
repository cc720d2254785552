#include "host/output/OutputPaths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/output/AtomicFile.h"

namespace host::output {

namespace fs = std::filesystem;

OutputPaths& OutputPaths::Instance() {
    static OutputPaths paths;
    return paths;
}

bool OutputPaths::MayWrite(const std::string& path, std::string& error) const {
    if (path.empty()) {
        error = "no file name given for the output";
        return false;
    }
    platform::FileIdentity identity;
    if (!platform::IdentityOf(path, identity)) return true;  // a new file
    for (const Input& input : inputs_)
        if (input.identity == identity) {
            error = path + ": is also an input of this command (" + input.what + " " + input.path +
                    "); it is not written over";
            return false;
        }
    return true;
}

void OutputPaths::AddInput(const std::string& path, const std::string& what) {
    Input input;
    if (!platform::IdentityOf(path, input.identity)) return;
    input.path = path;
    input.what = what;
    inputs_.push_back(std::move(input));
}

bool OutputPaths::AddOutput(const std::string& path, const std::string& what, std::string& error) {
    if (path == "-") return true;
    if (!MayWrite(path, error)) return false;
    if (WrittenInPlace(path)) return true;
    Output output;
    output.exists = platform::IdentityOf(path, output.identity);
    std::error_code failed;
    output.resolved = fs::weakly_canonical(fs::absolute(path, failed), failed).lexically_normal().string();
    if (failed) output.resolved = fs::absolute(path, failed).lexically_normal().string();
    output.path = path;
    output.what = what;
    for (const Output& other : outputs_)
        if (other.resolved == output.resolved || (other.exists && output.exists && other.identity == output.identity)) {
            error = path + ": is also " + other.what + " (" + other.path +
                    ") of this command; one file cannot hold both, so nothing is written";
            return false;
        }
    outputs_.push_back(std::move(output));
    return true;
}

bool OutputPaths::MayWriteInto(const std::string& folder, const std::string& what, std::string& error) const {
    // Another run may make the folder, or remove the folder it made for its
    // own check, at any moment: a folder that goes meanwhile is made again,
    // a few times, before the check gives up.
    for (int attempt = 0;; ++attempt) {
        std::error_code failed;
        const fs::file_status status = fs::status(folder, failed);
        if (fs::exists(status) && !fs::is_directory(status)) {
            error = folder + ": is a file, not a folder for the " + what + "s";
            return false;
        }
        // The folders that do not exist yet are made for the check and
        // removed again (when still empty), so that a command that fails
        // later leaves nothing behind.
        std::vector<fs::path> made;
        for (fs::path p = fs::path(folder); !p.empty() && !fs::exists(p, failed); p = p.parent_path()) {
            made.push_back(p);
            if (p == p.parent_path()) break;
        }
        if (!MakeFolder(folder, what, error)) return false;
        bool ok = true;
        {
            // A file that is never committed disappears again.
            AtomicFile probe;
            if (!probe.Open((fs::path(folder) / (what + "s")).string())) {
                error = "cannot write " + what + "s into " + folder + ": " + probe.Error();
                ok = false;
            }
        }
        for (const fs::path& p : made) fs::remove(p, failed);
        if (ok || attempt == 8 || fs::is_directory(folder, failed)) return ok;
    }
}

bool OutputPaths::MakeFolder(const std::string& folder, const std::string& what, std::string& error) const {
    // create_directories takes a folder that another process makes meanwhile
    // as made; a second try covers a parent removed in between.
    std::error_code failed;
    for (int attempt = 0; attempt < 8; ++attempt) {
        failed.clear();
        fs::create_directories(folder, failed);
        if (!failed || fs::is_directory(folder)) {
            std::lock_guard<std::mutex> lock(mutex_);
            made_.insert(fs::absolute(folder, failed).lexically_normal().string());
            return true;
        }
    }
    error = folder + ": cannot create the " + what + " folder (" + failed.message() + ")";
    return false;
}

bool OutputPaths::MakeAgain(const std::string& folder) const {
    std::error_code failed;
    const std::string key = fs::absolute(folder, failed).lexically_normal().string();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!made_.count(key)) return false;
    }
    fs::create_directories(folder, failed);
    return fs::is_directory(folder, failed);
}

}  // namespace host::output

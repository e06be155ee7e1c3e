// `kavrin --check TITLE`: the title checker's start-up, and `kavrin --doctor`: the machine
// report. Neither opens a window or runs a script: they set up as much of a start as they need
// on the headless platform and hand over to the check library.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "archive/file_service.h"
#include "archive/pack.h"
#include "shell/check_mode.h"
#include "check/checker.h"
#include "check/doctor.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/process.h"
#include "script/commands.h"
#include "script/runtime.h"
#include "script/script_set.h"
#include "script/tasks.h"
#include "graphics/gpu/gpu.h"
#include "shell/config.h"
#include "shell/options.h"
#include "shell/spine_internal.h"
#include "text/text.h"

namespace kv {

namespace {

// The headless platform the checker and the doctor read through; released when they end.
struct HeadlessSession {
    std::unique_ptr<platform::Platform> plat;
    bool open(std::string& problem) {
        platform::Options po;
        po.backend = platform::Backend::Headless;
        po.virtual_clock = true;
        plat = platform::create(po, problem);
        if (!plat) return false;
        engine().os = plat.get();
        engine().headless = true;
        return true;
    }
    ~HeadlessSession() {
        destroy_task_tree();
        reset_script_set();
        text::shutdown_text();
        pack_reset();
        engine().os = nullptr;
    }
};

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int run_title_check(const LaunchOptions& opt) {
    std::vector<std::string> lines;
    const int status = check_title_folder(opt, lines);
    for (const std::string& line : lines) print_line(line);
    std::fflush(stdout);
    return status;
}

int check_title_folder(const LaunchOptions& opt, std::vector<std::string>& lines) {
    if (!opt.title_given) {
        platform::write_stderr_line("kavrin: --check needs the title folder");
        return 2;
    }
    HeadlessSession session;
    std::string problem;
    if (!session.open(problem) || !fill_process_paths(opt.title_dir, os().programs->executable_path(), problem)) {
        platform::write_stderr_line("kavrin: " + problem);
        return 2;
    }
    if (opt.script_key_set) script_runtime().scriptKey = opt.script_key;
    reset_script_set();
    reset_file_service();
    check::Report report;
    check::check_packs(process().exeFolder, report);
    pack_build_name_table();
    bool readable = build_pack_index() == 0;
    if (readable && read_compiled_configuration() != 0) {
        report.add({"kvbin/kvcfg.kbn", 0, "the compiled configuration cannot be read (see the error above)", false});
        readable = false;
    }
    // The handlers this engine has (and the font list) come from the same tables a start builds.
    spine::rt().tablesBuilt = false;
    clear_command_bindings();
    if (readable) readable = spine::build_engine_tables() && create_task_tree();
    if (readable) check::check_scripts(report);
    for (const check::Finding& f : report.findings) lines.push_back(check::format_finding(f));
    return check::check_status(report);
}

int run_doctor(const LaunchOptions& opt) {
    HeadlessSession session;
    std::string problem;
    if (!session.open(problem)) {
        platform::write_stderr_line("kavrin: " + problem);
        return 2;
    }
    print_line("Kavrin " KAVRIN_VERSION " --doctor");
    for (const std::string& line : platform::describe_sdl()) print_line(line);
    for (const std::string& line : gpu::describe_device()) print_line(line);
    text::init_text();
    for (const std::string& line : check::describe_fonts()) print_line(line);
    // The save folder: the title's when one is named, else where titles keep theirs by default.
    std::string folder;
    if (opt.title_given) {
        if (!fill_process_paths(opt.title_dir, os().programs->executable_path(), problem)) {
            platform::write_stderr_line("kavrin: " + problem);
            return 2;
        }
        read_save_folder_settings();
        folder = file_sources().saveFolder;
    } else {
        folder = os().folders.app_data;
    }
    print_line(check::describe_save_folder(folder));
    for (const std::string& line : check::describe_libraries()) print_line(line);
    std::fflush(stdout);
    return 0;
}

}  // namespace kv

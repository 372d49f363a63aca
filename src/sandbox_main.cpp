// The sandbox variant of the program: the shipped program's start, with the sandbox's browser opener and, for
// the window tests, the dialogs' answers they hand in (PLUMET_SANDBOX_FILE_ANSWER).
#include <cstdlib>
#include <filesystem>

#include "app/sandbox_file_answers.h"
#include "app/sandbox_opener.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    plumet::install_sandbox_opener();
    if (const char* named = std::getenv("PLUMET_SANDBOX_FILE_ANSWER"); named && *named) {
        const std::filesystem::path file = named;
        plumet::shell::set_file_dialog_answerer([file](const plumet::json::Value& options, bool save) {
            return plumet::take_file_answer(file, options, save);
        });
    }
    return plumet::shell::run(argc, argv);
}

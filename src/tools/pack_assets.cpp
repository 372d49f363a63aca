// Build tool: compresses every file of the built page with Brotli, file by file, and writes the GResource
// description that embeds the compressed files under their plain names.
//   plumet_pack_assets DIST OUT_DIR PREFIX   -> OUT_DIR/<path>.br for every file, OUT_DIR/ui.gresource.xml
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_whole(std::ifstream& in) {
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

// Leaves a file that already holds these bytes untouched, so its modification time stays and a
// build that compares times need not redo what depends on it. That case returns true, like a
// successful write.
bool write_if_changed(const fs::path& file, const std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    if (in && read_whole(in) == bytes) return true;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DIST OUT_DIR PREFIX\n", argv[0]);
        return 2;
    }
    const fs::path dist = argv[1], out_dir = argv[2];
    const std::string prefix = argv[3];
    std::vector<std::string> files;
    // Names are relative to DIST with forward slashes, because they serve both as output paths and
    // as resource aliases.
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dist).generic_string());
    // Directory iteration has no fixed order. Sorting gives the same XML from run to run, without
    // which write_if_changed would rewrite it needlessly.
    std::sort(files.begin(), files.end());
    if (std::find(files.begin(), files.end(), "index.html") == files.end()) {
        std::fprintf(stderr, "pack_assets: %s has no index.html\n", argv[1]);
        return 1;
    }
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"" << xml_escape(prefix)
        << "\">\n";
    for (const std::string& name : files) {
        std::ifstream in(dist / name, std::ios::binary);
        const std::string plain = read_whole(in);
        std::string packed(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
        // size goes in as the capacity of the buffer and comes back as the compressed length, to
        // which packed is then cut.
        std::size_t size = packed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                   reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                   reinterpret_cast<std::uint8_t*>(packed.data()))) {
            std::fprintf(stderr, "pack_assets: cannot compress %s\n", name.c_str());
            return 1;
        }
        packed.resize(size);
        if (!write_if_changed(out_dir / (name + ".br"), packed)) return 1;
        // For example app/main.js is compressed to app/main.js.br under OUT_DIR and listed with
        // the alias app/main.js, so a lookup uses the plain name.
        xml << "    <file alias=\"" << xml_escape(name) << "\">" << xml_escape(name) << ".br</file>\n";
    }
    // The description is written last, so a file that cannot be compressed or written leaves an
    // earlier description as it was.
    xml << "  </gresource>\n</gresources>\n";
    return write_if_changed(out_dir / "ui.gresource.xml", xml.str()) ? 0 : 1;
}

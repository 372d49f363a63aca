// The 97-2003 binary workbook (.xls), read through freexl: the whole workbook is decoded on opening; the
// chosen sheet's cells are then taken in row order. Dates come from the library as ISO texts.
#include <freexl.h>

#include "formats/workbook.h"
#include "formats/zip_archive.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

std::string freexl_error(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND: return "file not found";
        case FREEXL_INSUFFICIENT_MEMORY: return "insufficient memory";
        case FREEXL_INVALID_CFBF_HEADER: return "invalid compound file header";
        case FREEXL_CFBF_READ_ERROR: return "read error";
        case FREEXL_BIFF_INVALID_BOF: return "invalid BIFF record";
        case FREEXL_BIFF_INVALID_SST: return "invalid string table";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "no workbook stream";
        case FREEXL_INVALID_MINI_STREAM: return "invalid mini stream";
        case FREEXL_CRAFTED_FILE: return "crafted file";
        default: return "error " + std::to_string(code);
    }
}

class XlsWorkbook : public Workbook {
public:
    ~XlsWorkbook() override {
        if (handle_) freexl_close(handle_);
    }

    std::expected<void, std::string> load(const std::filesystem::path& path) {
        const int opened = freexl_open(path.c_str(), &handle_);
        if (opened != FREEXL_OK) return std::unexpected(damaged_workbook(freexl_error(opened)));
        unsigned int info = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
            return std::unexpected(encrypted_workbook());
        if (freexl_get_info(handle_, FREEXL_BIFF_DATEMODE, &info) != FREEXL_OK)
            return std::unexpected(damaged_workbook("date mode"));
        unsigned int count = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
            return std::unexpected(damaged_workbook("sheets"));
        for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
            const char* name = nullptr;
            if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name) != FREEXL_OK)
                return std::unexpected(damaged_workbook("sheet name"));
            names_.emplace_back(name ? name : "");
        }
        return {};
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    std::expected<void, std::string> read_sheet(std::size_t index, SheetSink& sink) override {
        if (index >= names_.size() || freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index)) != FREEXL_OK)
            return std::unexpected(damaged_workbook("sheet"));
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (const int d = freexl_worksheet_dimensions(handle_, &rows, &columns); d != FREEXL_OK)
            return std::unexpected(damaged_workbook(freexl_error(d)));
        std::string text;
        for (unsigned int r = 0; r < rows && r < kMaxSheetRows; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue cell;
                const int got = freexl_get_cell_value(handle_, r, c, &cell);
                if (got != FREEXL_OK) return std::unexpected(damaged_workbook(freexl_error(got)));
                SheetValue v;
                switch (cell.type) {
                    case FREEXL_CELL_INT:
                        v.kind = SheetValue::Kind::integer;
                        v.integer = cell.value.int_value;
                        break;
                    case FREEXL_CELL_DOUBLE:
                        v.kind = SheetValue::Kind::number;
                        v.number = cell.value.double_value;
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                    case FREEXL_CELL_TIME:
                        v.kind = SheetValue::Kind::text;
                        v.text = cell.value.text_value ? cell.value.text_value : "";
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME: {
                        const std::string_view iso = cell.value.text_value ? cell.value.text_value : "";
                        if (auto serial = iso_date_serial(iso)) {
                            v.kind = SheetValue::Kind::date_time;
                            v.dates = SheetValue::Dates::plain;
                            v.number = *serial;
                        } else {
                            v.kind = SheetValue::Kind::text;
                            v.text = iso;
                        }
                        break;
                    }
                    default: continue;  // no value
                }
                text.clear();
                append_cell_value(text, v);
                if (!sink.cell(r, c, text)) return {};
            }
        }
        return {};
    }

private:
    const void* handle_ = nullptr;
    std::vector<std::string> names_;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xls_workbook(const std::filesystem::path& path) {
    auto book = std::make_unique<XlsWorkbook>();
    if (auto loaded = book->load(path); !loaded) return std::unexpected(loaded.error());
    return book;
}

}  // namespace plumet

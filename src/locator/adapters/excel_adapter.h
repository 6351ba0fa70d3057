#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "locator/adapters/app_adapter.h"

// Spreadsheet cells named by their A1 reference, resolved through the accessibility grid to the
// cell's rectangle: a cell's contents repeat and are echoed in the formula bar, its reference does
// not. Serves Excel's window class and stem and LibreOffice Calc's window class.
namespace korivane {

struct CellRef {
    // 1-based: 1 to 1,048,576.
    std::int32_t row = 0;
    // 1-based: A = 1 … XFD = 16,384.
    std::int32_t column = 0;

    bool operator==(CellRef const&) const = default;
};

std::optional<CellRef> parse_cell_ref(std::string_view text);

// A spreadsheet window: Excel's class "xlmain", Calc's "libreoffice-calc", or the stem "excel".
bool is_spreadsheet_window(Windows& windows, WindowId window);

class ExcelAdapter final : public AppAdapter {
public:
    std::string_view name() const override { return "excel"; }
    bool applies(AdapterPorts ports, WindowId window, AdapterQuery const& query) const override;
    Result<AdapterHit> locate(AdapterPorts ports, WindowId window, AdapterQuery const& query) const override;
};

} // namespace korivane

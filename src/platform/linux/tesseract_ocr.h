#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "gfx/grey_frame.h"
#include "platform/env.h"
#include "platform/ocr_engine.h"

namespace korivane {

// How a picture is read; the default is the fastest that finds the most labels. The others are kept
// for comparison in the benchmark.
enum class OcrReadScheme {
    // Layout then lines for a picture tall enough for two layout bands (a full screen), the whole
    // page otherwise, by the engine its recogniser was started on. On a whole window the line
    // reads cost 3.4 times the processor time for one more word; on a ×2 crop of 600 × 200 they
    // took about the same processor time and a quarter less wall time, but read nothing more than a
    // progress bar as text and need an engine on every worker (about 12 MB each).
    automatic,
    // The layout ("sparse text" segmentation, which finds the scattered labels of a user interface)
    // on at most two overlapping bands at once, then every text line it found read as one line, the
    // lines shared among all workers.
    layout_then_lines,
    // Layout and reading together on overlapping bands, one worker per band.
    page_bands,
    // Layout and reading together on the whole picture by one worker.
    whole_page,
};

// Text recognition with Tesseract's LSTM engine. Tesseract engines cost 100-400 ms to start and may
// not be shared between threads, so the recognition runs on worker threads of this object's own,
// each keeping one engine per language for its whole life.
class TesseractOcrEngine final : public OcrEngine {
public:
    // The language packs are read from TESSDATA_PREFIX when set, else from Debian's tessdata folder;
    // the user's language from LC_ALL, LC_MESSAGES or LANG. The environment must outlive this object.
    explicit TesseractOcrEngine(Env const& env);
    // A given tessdata folder and locale, and `workers` threads (0: one per core).
    TesseractOcrEngine(std::filesystem::path tessdata_dir, std::string locale, unsigned workers = 0);
    ~TesseractOcrEngine() override;

    Result<std::string> default_recognizer() override;
    Result<std::vector<std::string>> installed_recognizers() override;
    Result<void> start_recognizer(std::string_view tag) override;
    Result<std::vector<OcrLine>> recognize(RgbaFrame const& picture, std::string_view tag) override;

    // Not while a read is in progress.
    void set_scheme(OcrReadScheme scheme);
    // How many Tesseract engines the workers hold, over all languages: each costs about 12 MB.
    std::size_t engines_started() const;

    struct Workers;

private:
    Result<std::string> pack_for(std::string_view tag);
    Result<std::vector<OcrLine>> read_lines(GreyFrame const& grey, std::string const& pack);
    Result<std::vector<OcrLine>> read_pages(GreyFrame const& grey, std::string const& pack,
                                            unsigned band_count);

    std::filesystem::path m_tessdata_dir;
    std::string m_locale;
    std::atomic<std::size_t> m_engines_started { 0 };
    std::unique_ptr<Workers> m_workers; // after what its jobs use, so that it ends first
    OcrReadScheme m_scheme = OcrReadScheme::automatic;
};

} // namespace korivane

#include "platform/linux/tesseract_ocr.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <leptonica/allheaders.h>
#include <omp.h>
#include <pthread.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "gfx/grey.h"
#include "platform/linux/tesseract_languages.h"

namespace korivane {

namespace {

constexpr char const* DEBIAN_TESSDATA_DIR = "/usr/share/tesseract-ocr/5/tessdata";
// Tesseract lays a picture out before it reads it, and a band that cuts a framed area (a notebook
// page, a group box) open reads that area differently from the whole picture. On a capture of a
// GTK window, bands of 270 rows lost the tab labels of three notebooks, and a 40-row overlap lost
// or cut words at the band edges; bands of at least 480 rows overlapping by 120 read what the whole
// frame reads. Each band keeps the lines whose middle lies in its own half of the overlap.
constexpr std::uint32_t MIN_BAND_HEIGHT = 480;
constexpr std::uint32_t BAND_OVERLAP = 120;
// The layout runs on one thread per band and costs 0.2-0.9 s on a full screen, but more bands lose
// labels at their edges: two is the most that found every label of a 1080-row capture.
constexpr unsigned LAYOUT_BANDS = 2;
// A text line is read with this many pixels around the box the layout gave it: the box hugs the
// ink, and the recogniser misreads letters that touch its picture's edge.
constexpr std::int64_t LINE_PADDING = 3;

struct TessDeleter {
    void operator()(tesseract::TessBaseAPI* api) const
    {
        api->End();
        delete api;
    }
};
using TessApi = std::unique_ptr<tesseract::TessBaseAPI, TessDeleter>;

// A worker's engines, one per language pack. Tesseract engines belong to the thread that started
// them. Each use sets the page segmentation it needs.
using EngineCache = std::map<std::string, TessApi>;

Result<tesseract::TessBaseAPI*> engine_for(EngineCache& engines, std::filesystem::path const& tessdata_dir,
                                           std::string const& pack, std::atomic<std::size_t>& started)
{
    if (auto found = engines.find(pack); found != engines.end())
        return found->second.get();

    TessApi api(new tesseract::TessBaseAPI());
    // Tesseract writes its progress and warnings to stderr unless debug_file names somewhere else.
    std::vector<std::string> const names { "debug_file" };
    std::vector<std::string> const values { "/dev/null" };
    if (api->Init(tessdata_dir.c_str(), pack.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                  false) != 0)
        return fail("Tesseract could not load the language pack \"{}\" from {}", pack, tessdata_dir.string());
    auto* const raw = api.get();
    engines.emplace(pack, std::move(api));
    ++started;
    return raw;
}

std::string owned_text(char* text)
{
    std::unique_ptr<char[]> holder(text);
    return holder ? std::string(holder.get()) : std::string();
}

// The lines of the engine's last recognition, boxes moved down by `top` rows.
std::vector<OcrLine> recognised_lines(tesseract::TessBaseAPI& api, std::int64_t top)
{
    std::vector<OcrLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it || it->Empty(tesseract::RIL_WORD))
        return lines;
    OcrLine line;
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) && !line.words.empty())
            lines.push_back(std::exchange(line, {}));
        int left = 0, top_edge = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top_edge, &right, &bottom))
            continue;
        OcrWord word;
        word.text = owned_text(it->GetUTF8Text(tesseract::RIL_WORD));
        word.box = rect_from_edges({ left, top_edge + top, right, bottom + top });
        line.words.push_back(std::move(word));
    } while (it->Next(tesseract::RIL_WORD));
    if (!line.words.empty())
        lines.push_back(std::move(line));
    return lines;
}

void set_rows(tesseract::TessBaseAPI& api, GreyFrame const& grey, std::uint32_t top, std::uint32_t rows)
{
    api.SetImage(grey.pixels.data() + grey.offset_of(0, top), static_cast<int>(grey.width),
                 static_cast<int>(rows), 1, static_cast<int>(grey.width));
}

// The lines of `rows` rows of the grey picture starting at row `top`, laid out and read together.
Result<std::vector<OcrLine>> read_rows(tesseract::TessBaseAPI& api, GreyFrame const& grey, std::uint32_t top,
                                       std::uint32_t rows)
{
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    set_rows(api, grey, top, rows);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return fail("Tesseract could not read the picture");
    }
    auto lines = recognised_lines(api, top);
    api.Clear();
    return lines;
}

struct Band {
    std::uint32_t top = 0; // rows read
    std::uint32_t rows = 0;
    std::int64_t own_top = 0; // lines whose middle lies in [own_top, own_bottom) are this band's
    std::int64_t own_bottom = 0;

    bool owns(std::int64_t top_edge, std::int64_t bottom_edge) const
    {
        auto const middle = (top_edge + bottom_edge) / 2;
        return middle >= own_top && middle < own_bottom;
    }
};

std::vector<Band> plan_bands(std::uint32_t height, unsigned count)
{
    count = std::max(1u, std::min<unsigned>(count, height / MIN_BAND_HEIGHT));
    std::vector<Band> bands;
    for (unsigned i = 0; i < count; ++i) {
        std::uint32_t const own_top = static_cast<std::uint32_t>(std::uint64_t { height } * i / count);
        std::uint32_t const own_bottom =
            static_cast<std::uint32_t>(std::uint64_t { height } * (i + 1) / count);
        std::uint32_t const top = i == 0 ? 0 : own_top - std::min(own_top, BAND_OVERLAP / 2);
        std::uint32_t const bottom =
            i + 1 == count ? height : std::min(height, own_bottom + BAND_OVERLAP / 2);
        bands.push_back({ top, bottom - top, i == 0 ? INT64_MIN : std::int64_t { own_top },
                          i + 1 == count ? INT64_MAX : std::int64_t { own_bottom } });
    }
    return bands;
}

bool owned_by(Band const& band, OcrLine const& line)
{
    std::int64_t top = INT64_MAX, bottom = INT64_MIN;
    for (auto const& word : line.words) {
        auto const e = edges_of(word.box);
        top = std::min(top, e.top);
        bottom = std::max(bottom, e.bottom);
    }
    return band.owns(top, bottom);
}

// The boxes of the text lines that the layout finds in a band and that are the band's own, padded
// and clipped to the picture, in the layout's reading order.
std::vector<Rect> lay_out(tesseract::TessBaseAPI& api, GreyFrame const& grey, Band const& band)
{
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    set_rows(api, grey, band.top, band.rows);
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    std::vector<Rect> boxes;
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            if (!PTIsTextType(it->BlockType()))
                continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                continue;
            std::int64_t const frame_top = std::int64_t { top } + band.top;
            std::int64_t const frame_bottom = std::int64_t { bottom } + band.top;
            if (!band.owns(frame_top, frame_bottom))
                continue;
            boxes.push_back(
                rect_from_edges({ std::max<std::int64_t>(0, left - LINE_PADDING),
                                  std::max<std::int64_t>(0, frame_top - LINE_PADDING),
                                  std::min<std::int64_t>(grey.width, right + LINE_PADDING),
                                  std::min<std::int64_t>(grey.height, frame_bottom + LINE_PADDING) }));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    api.Clear();
    return boxes;
}

// The words of one text line, read as a single line inside `box` of the picture the engine holds.
OcrLine read_line(tesseract::TessBaseAPI& api, Rect const& box)
{
    api.SetRectangle(box.x, box.y, static_cast<int>(box.width), static_cast<int>(box.height));
    OcrLine line;
    if (api.Recognize(nullptr) != 0)
        return line; // an unreadable line holds no words; the others still count
    for (auto& part : recognised_lines(api, 0))
        std::move(part.words.begin(), part.words.end(), std::back_inserter(line.words));
    return line;
}

} // namespace

// Threads that each keep their own Tesseract engines, fed from one shared queue. The first thread,
// the home worker, also has a queue of its own: starting a recogniser and reading a picture in one
// job both go there, so that a small picture is read by the engine that was started for it instead
// of by whichever thread wakes first, which would start an engine of its own (100-400 ms and about
// 12 MB each) on its first read.
struct TesseractOcrEngine::Workers {
    explicit Workers(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            threads.emplace_back([this, home = i == 0] { run(home); });
    }

    ~Workers()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        // jthreads join here; a job in progress finishes first.
    }

    using Job = std::move_only_function<void(EngineCache&)>;

    // To whichever worker is free first.
    void post(Job job)
    {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(job));
        }
        wake.notify_one();
    }

    // To the home worker, ahead of the shared queue.
    void post_home(Job job)
    {
        {
            std::lock_guard lock(mutex);
            home_queue.push_back(std::move(job));
        }
        // Any one woken thread might not be the home worker.
        wake.notify_all();
    }

    void run(bool home)
    {
        pthread_setname_np(pthread_self(), "korivane-ocr");
        // Tesseract's LSTM asks OpenMP for a team of threads per text line. Beside our own workers
        // they bring no speed, and on a busy machine their spinning made a small picture take
        // seconds instead of milliseconds: every parallel region here runs on its own thread.
        omp_set_max_active_levels(0);
        // Leptonica, under Tesseract, reports boxes it clips at the picture's edge on stderr.
        setMsgSeverity(L_SEVERITY_NONE);
        EngineCache engines;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this, home] {
                    return stopping || !queue.empty() || (home && !home_queue.empty());
                });
                if (stopping)
                    break;
                auto& from = home && !home_queue.empty() ? home_queue : queue;
                job = std::move(from.front());
                from.pop_front();
            }
            job(engines);
        }
    }

    // Lock order: only `mutex`, never held while a job runs.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::deque<Job> home_queue;
    bool stopping = false;
    std::vector<std::jthread> threads; // last, so the threads end before the queues go
};

TesseractOcrEngine::TesseractOcrEngine(Env const& env)
    : TesseractOcrEngine(env.get("TESSDATA_PREFIX").value_or(DEBIAN_TESSDATA_DIR), [&env] {
          for (char const* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
              if (auto value = env.get(name); value && !value->empty())
                  return *value;
          return std::string();
      }())
{}

TesseractOcrEngine::TesseractOcrEngine(std::filesystem::path tessdata_dir, std::string locale,
                                       unsigned workers)
    : m_tessdata_dir(std::move(tessdata_dir)), m_locale(std::move(locale))
{
    if (workers == 0)
        workers = std::max(std::thread::hardware_concurrency(), 1u);
    m_workers = std::make_unique<Workers>(workers);
}

TesseractOcrEngine::~TesseractOcrEngine() = default;

void TesseractOcrEngine::set_scheme(OcrReadScheme scheme)
{
    m_scheme = scheme;
}

std::size_t TesseractOcrEngine::engines_started() const
{
    return m_engines_started;
}

namespace {

Result<std::vector<std::string>> list_packs(std::filesystem::path const& dir)
{
    std::error_code ec;
    std::vector<std::string> packs;
    for (auto const& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (auto pack = pack_of_file_name(entry.path().filename().string()))
            packs.push_back(std::move(*pack));
    }
    if (ec)
        return fail("cannot list the language packs in {}: {}", dir.string(), ec.message());
    std::sort(packs.begin(), packs.end());
    return packs;
}

} // namespace

Result<std::vector<std::string>> TesseractOcrEngine::installed_recognizers()
{
    auto const packs = TRY(list_packs(m_tessdata_dir));
    std::vector<std::string> tags;
    for (auto const& pack : packs)
        tags.push_back(tag_of_pack(pack));
    return tags;
}

Result<std::string> TesseractOcrEngine::pack_for(std::string_view tag)
{
    auto const packs = TRY(list_packs(m_tessdata_dir));
    auto pack = pack_of_tag(tag, packs);
    if (!pack)
        return fail("no language pack for {} in {}", tag, m_tessdata_dir.string());
    return *pack;
}

Result<std::string> TesseractOcrEngine::default_recognizer()
{
    auto const packs = TRY(list_packs(m_tessdata_dir));
    // The user's language when its pack is installed; otherwise English, which user interfaces
    // mostly show, and failing that whatever is installed.
    auto pack = pack_of_locale(m_locale, packs);
    if (!pack && std::find(packs.begin(), packs.end(), "eng") != packs.end())
        pack = "eng";
    if (!pack && !packs.empty())
        pack = packs.front();
    if (!pack)
        return fail("no language pack in {}", m_tessdata_dir.string());
    auto const tag = tag_of_pack(*pack);
    TRY(start_recognizer(tag));
    return tag;
}

Result<void> TesseractOcrEngine::start_recognizer(std::string_view tag)
{
    auto const pack = TRY(pack_for(tag));
    std::promise<Result<void>> started;
    auto done = started.get_future();
    m_workers->post_home([this, pack, &started](EngineCache& engines) {
        auto engine = engine_for(engines, m_tessdata_dir, pack, m_engines_started);
        started.set_value(engine ? Result<void>() : std::unexpected(engine.error()));
    });
    return done.get();
}

namespace {

// The jobs of one read still to finish, and the first failure among them. The read waits for all
// of them before it returns: the jobs refer to its locals.
class JobCount {
public:
    void open(std::size_t count = 1)
    {
        std::lock_guard lock(m_mutex);
        m_open += count;
    }

    void close(std::optional<Error> failure = std::nullopt)
    {
        std::lock_guard lock(m_mutex);
        if (failure && !m_failure)
            m_failure = std::move(failure);
        if (--m_open == 0)
            m_idle.notify_all();
    }

    Result<void> wait()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_open == 0; });
        if (m_failure)
            return std::unexpected(*m_failure);
        return {};
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::size_t m_open = 0;
    std::optional<Error> m_failure;
};

// One band's text lines: the layout job fills `boxes` before it posts the jobs that read them, and
// each reading job takes the next unread box until none is left, so that the lines spread over
// every worker however long each one takes.
struct BandLines {
    std::vector<Rect> boxes;
    std::vector<OcrLine> lines; // one per box
    std::atomic<std::size_t> next { 0 };
};

} // namespace

// Lays out each band and, as soon as a band's lines are known, reads them on every worker: the
// workers left idle by a slow layout read the lines of a band laid out earlier.
Result<std::vector<OcrLine>> TesseractOcrEngine::read_lines(GreyFrame const& grey, std::string const& pack)
{
    auto const bands = plan_bands(grey.height, LAYOUT_BANDS);
    std::vector<BandLines> found(bands.size());
    JobCount jobs;
    std::size_t const readers = m_workers->threads.size();

    auto read_band = [this, &grey, &pack, &jobs](BandLines& band) {
        return [this, &grey, &pack, &jobs, &band](EngineCache& engines) {
            auto engine = engine_for(engines, m_tessdata_dir, pack, m_engines_started);
            if (!engine)
                return jobs.close(engine.error());
            auto& api = **engine;
            api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
            set_rows(api, grey, 0, grey.height); // once for all the lines this job reads
            for (auto i = band.next++; i < band.boxes.size(); i = band.next++)
                band.lines[i] = read_line(api, band.boxes[i]);
            api.Clear();
            jobs.close();
        };
    };

    jobs.open(bands.size());
    for (std::size_t b = 0; b < bands.size(); ++b) {
        m_workers->post([this, &grey, &pack, &jobs, &band = bands[b], &lines = found[b], read_band,
                         readers](EngineCache& engines) {
            auto engine = engine_for(engines, m_tessdata_dir, pack, m_engines_started);
            if (!engine)
                return jobs.close(engine.error());
            lines.boxes = lay_out(**engine, grey, band);
            lines.lines.resize(lines.boxes.size());
            auto const reading_jobs = std::min(readers, lines.boxes.size());
            jobs.open(reading_jobs);
            for (std::size_t j = 0; j < reading_jobs; ++j)
                m_workers->post(read_band(lines));
            jobs.close();
        });
    }
    TRY(jobs.wait());

    std::vector<OcrLine> lines;
    for (auto& band : found)
        for (auto& line : band.lines)
            if (!line.words.empty())
                lines.push_back(std::move(line));
    return lines;
}

// Each band laid out and read at once by one worker.
Result<std::vector<OcrLine>> TesseractOcrEngine::read_pages(GreyFrame const& grey, std::string const& pack,
                                                            unsigned band_count)
{
    auto const bands = plan_bands(grey.height, band_count);
    std::vector<Result<std::vector<OcrLine>>> results(bands.size(), std::vector<OcrLine> {});
    JobCount jobs;
    jobs.open(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i) {
        Workers::Job job = [this, &grey, &pack, &jobs, &band = bands[i],
                            &result = results[i]](EngineCache& engines) {
            auto engine = engine_for(engines, m_tessdata_dir, pack, m_engines_started);
            result = engine ? read_rows(**engine, grey, band.top, band.rows)
                            : Result<std::vector<OcrLine>>(std::unexpected(engine.error()));
            jobs.close();
        };
        // A picture read in one piece goes to the engine its recogniser was started on.
        if (bands.size() == 1)
            m_workers->post_home(std::move(job));
        else
            m_workers->post(std::move(job));
    }
    TRY(jobs.wait());

    std::vector<OcrLine> lines;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (!results[i])
            return std::unexpected(results[i].error());
        for (auto& line : *results[i])
            if (owned_by(bands[i], line))
                lines.push_back(std::move(line));
    }
    return lines;
}

Result<std::vector<OcrLine>> TesseractOcrEngine::recognize(RgbaFrame const& picture, std::string_view tag)
{
    auto const pack = TRY(pack_for(tag));
    // Tesseract refuses pictures this small; they hold no readable text anyway.
    if (picture.width < 3 || picture.height < 3)
        return std::vector<OcrLine> {};
    // Tesseract reads grey levels in the end: converting once here spares each job its own copy.
    GreyFrame const grey = to_grey(picture);
    switch (m_scheme) {
    case OcrReadScheme::automatic:
        if (plan_bands(grey.height, LAYOUT_BANDS).size() > 1)
            return read_lines(grey, pack);
        return read_pages(grey, pack, 1);
    case OcrReadScheme::layout_then_lines:
        return read_lines(grey, pack);
    case OcrReadScheme::page_bands:
        return read_pages(grey, pack, static_cast<unsigned>(m_workers->threads.size()));
    case OcrReadScheme::whole_page:
        return read_pages(grey, pack, 1);
    }
    return fail("unknown OCR read scheme");
}

} // namespace korivane

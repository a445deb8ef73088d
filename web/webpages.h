#pragma once
// The page builder of the web server: for one request it gives content,
// content type and cache control. It builds the tables of measured values,
// of single and double points and of the stations, and serves the files of
// the web folder and the names of the configuration files. It sends nothing:
// the HTTP server of each program turns the three results into its answer.
//
// The builders read a snapshot of what the pages show (TWebSnapshot), taken
// under the service's locks by whoever owns the tables, so a page never
// reads a table that the service is changing or freeing.
//
// How the pages fail: bad input never throws and is not logged. A request
// they cannot serve (an unsafe document name, an unknown page, a missing
// file) leaves the three results empty, and the HTTP server answers that.
// An exception that does escape (no memory) is the HTTP server's to turn
// into an error answer.

#include "core/datetime.h"
#include "core/memoryroom.h"
#include "core/prmn.h"
#include "web/webpagetext.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace gw {

// One station row of KpTable as the pages show it.
struct TWebStation {
    std::string NameKP; // UTF-8
    std::string IP;
    std::int32_t ASDU_Adr = 0;
    std::int32_t Kol_TI = 0;
    std::int32_t Kol_TS = 0;
    bool PereschetTI = false;
    bool Time_To_OPC = false;
    std::int32_t Popravka_Time = 0; // hours
    bool Connected = false;
    std::string IP_tek;
    std::int32_t Port_tek = 0;
    bool Passive = false;
    // The link parameters its link object holds; none before the first start.
    std::optional<TPrmn> Link;
};

enum class TWebSignalKind { Other, TIT, TS };

// One tag of the tag list with its record's kind, station and reading.
struct TWebTag {
    std::string_view FName; // UTF-8, in its snapshot's TagNames
    std::int32_t FAsduAddress = 0;
    std::int32_t FObjAddress = 0;
    std::int32_t FsstID = 0; // StationId of the station index
    TWebSignalKind Kind = TWebSignalKind::Other;
    // What GetArmValue yields; Stamp 0 when the tag has no value yet.
    std::int32_t IValue = 0;
    std::int32_t Quality = 0;
    double FValue = 0;
    TDateTime Stamp = 0;
    // RawToEng of the raw value truncated to an integer.
    double EngValue = 0;
};

struct TWebSnapshot {
    TWebSnapshot() = default;
    TWebSnapshot(TWebSnapshot&&) = default;
    TWebSnapshot& operator=(TWebSnapshot&&) = default;
    // A copy's tags name their names in its own TagNames.
    TWebSnapshot(const TWebSnapshot& other);
    TWebSnapshot& operator=(const TWebSnapshot& other);

    std::vector<TWebStation> Stations; // station i at [i - 1]
    std::vector<TWebTag> Tags;         // in tag-list order
    // The names of the tags one after another, in one block rather than one
    // each: a page of many thousand rows takes and gives back its names at
    // once, and leaves none of them scattered in the allocator's heaps.
    std::vector<char> TagNames;
};

// What a page shows of the tags, so that a snapshot need copy no more:
// a page of the first rows of one kind copies those rows, not every tag of
// a large configuration. A snapshot may hold more; the page picks its rows.
struct TWebScope {
    bool Tags = true;                   // false: the station rows alone
    std::optional<TWebSignalKind> Kind; // the tags of this kind alone; none: every tag
    std::size_t MaxRows = 0;            // the first this many of them; 0: all
    // The station whose tags alone are shown (1-based), picked from the
    // station names in table order; 0 or none: every station's.
    std::function<int(const std::vector<std::string>& names)> Station;
    // What the copied tags are taken from, as they are copied (TNoRoom when
    // they do not fit); given back by its owner once the snapshot is freed.
    // Null: not counted.
    TRoomShare* Held = nullptr;
};

// Where the pages take their snapshot from: a function of the scope, or one
// that always gives everything (a small table, a test).
class TWebSnapshotSource {
public:
    TWebSnapshotSource() = default;
    template <class F>
    requires std::is_invocable_r_v<TWebSnapshot, F&, const TWebScope&> TWebSnapshotSource(F take)
        : take_(std::move(take))
    {
    }
    template <class F>
    requires std::is_invocable_r_v<TWebSnapshot, F&> TWebSnapshotSource(F take)
        : take_([take = std::move(take)](const TWebScope&) mutable { return take(); })
    {
    }

    TWebSnapshot operator()(const TWebScope& scope) const { return take_(scope); }

private:
    std::function<TWebSnapshot(const TWebScope&)> take_;
};

// Rows of a signal table shown without a query.
constexpr int WebRowLimit = 719;

// A document the file rules may look at: begins with "/", holds no ".."
// and no NUL byte. Anything else is refused before a file is opened.
bool WebDocumentSafe(std::string_view Document);

// Writes the lines of one part of a page to page.
void WebPageHead(std::string_view Document, TWebPageText& page);
// Returns the bytes its rows of signals took.
std::size_t WebSignalTable(const TWebSnapshot& snap, std::string_view kind, std::string_view QueryParams,
                           TWebPageText& page);
void WebKpTable(const TWebSnapshot& snap, TWebPageText& page);
void WebPageFoot(TWebPageText& page);

// The capacity a made page or a text file leaves to spare at the end of its
// Content, so that the answer's head can be put in front of it in place.
constexpr std::size_t WebAnswerHeadRoom = 4096;

// A file of the web folder as it is sent: from disk, its bytes as they are
// or, for a text, each line end made the pages' line break.
struct TWebFile {
    std::string Path;
    std::string ContentType;
    std::string CacheControl;
    std::string LineBreak; // empty: the bytes as they are
};

// Stamps as the pages write them: DD.MM.YYYY hh:nn:ss.zzz. Numbers are
// written by FloatToText, as "iec104.cfg" holds them.
std::string WebStamp(TDateTime stamp);

class TWebPages {
public:
    using TSnapshotSource = TWebSnapshotSource;
    // The number of tags a snapshot of the scope would hold now, told
    // without taking it.
    using TCountSource = std::function<std::size_t(const TWebScope&)>;

    // programDir: the directory of the program file with its trailing '/'
    // ("" for the working directory); the web folder is programDir + "web".
    // lineBreak ends every line of a page and of a text file. snapshot is
    // called on the server's connection threads, several at a time, and so
    // is tagCount; without it the rows of the last whole table stand in.
    TWebPages(std::string programDir, TSnapshotSource snapshot, std::string lineBreak = "\n",
              TCountSource tagCount = {});

    // Document is the decoded path, QueryParams the raw query without "?".
    // Content and CacheControl are cleared on entry. An empty Content means
    // not found. For images the Content is the file's path, for
    // "application/octet-stream" the configuration file's path; otherwise the
    // text to send (pages in Windows-1251). Command is not used. A page and
    // the text of a file take what they hold from room as they grow (its
    // snapshot too, given back as it is freed); TNoRoom when it has none.
    // abandoned, when given, is set once the page's client has gone: a page
    // being made then stops between its lines (TWebPageAbandoned).
    void WebGetPage(std::string_view Command, std::string_view Document, std::string_view QueryParams,
                    std::string& ContentType, std::string& CacheControl, std::string& Content,
                    TMemoryRoom* room = nullptr, const std::atomic<bool>* abandoned = nullptr) const;

    // The web folder's file the document names ("/index-7.html" among
    // them), with what WebGetPage would give for it; none for any other
    // document (a made page, a configuration file, one not found).
    std::optional<TWebFile> StaticFileOf(std::string_view Document) const;

    // About the memory that answering the document will take, before it is
    // made: the snapshot and the text of a made page (the rows it will show,
    // at the size of the rows of the last page made), a chunk of a file
    // (which is sent from disk), and the answer's head. It orders the work; the room bounds it.
    std::size_t CostEstimate(std::string_view Document, std::string_view QueryParams) const;

    const std::string& ProgramDir() const { return programDir_; }

private:
    void MakePage(std::string_view Document, std::string_view QueryParams, std::string& Content, TMemoryRoom* room,
                  const std::atomic<bool>* abandoned) const;
    TWebSnapshot Snapshot(const TWebScope& scope) const;
    std::size_t PageTextBytes(std::size_t rows) const;
    void ReadTextFile(const std::string& path, std::string& Content, TMemoryRoom* room) const;

    std::string programDir_;
    TSnapshotSource snapshot_;
    std::string lineBreak_;
    TCountSource tagCount_;
    mutable std::atomic<std::size_t> lastTagCount_{0};
    // What a row of the last signal table made held: its text, its tag in
    // the snapshot.
    mutable std::atomic<std::size_t> rowTextBytes_;
    mutable std::atomic<std::size_t> rowSnapshotBytes_;
    // The most text a page made held beside its rows of signals (the list
    // or the table of the stations, mostly).
    mutable std::atomic<std::size_t> fixedTextBytes_;
};

} // namespace gw

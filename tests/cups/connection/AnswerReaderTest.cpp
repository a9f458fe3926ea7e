// The answer reader on answers from memory: a sound answer reads as libcups reads it; a job libcups cannot
// read is dropped alone, and named; what the request did not ask for is not kept; an answer of more jobs
// than the limit is too large; the IPP part before a document is read to its end and no further.
#include "AnswerReader.h"
#include "IppValues.h"
#include "JobQuery.h"
#include "RawIpp.h"
#include "ScriptedIppServer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using cupslayer::AnswerExtent;
using cupslayer::AnswerRead;
using cupslayer::MemoryAnswerSource;
using cupslayer::ReadIppAnswer;
using cupslayer::WantedNames;
using namespace rawipp;

// What the layer reads of a Get-Jobs answer.
WantedNames JobWanted() {
  // The names come from the same kJobAttributes array that is put into this request, so a change
  // to that array reaches these tests without an edit here. The request itself is freed on return;
  // the names handed back must not depend on it.
  cupslayer::IppPtr request(ippNewRequest(IPP_OP_GET_JOBS));
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                cupslayer::kJobAttributeCount, nullptr, cupslayer::kJobAttributes);
  return WantedNames::ForRequest(request.get());
}

// The source lives only as long as this call. A test that wants to see which bytes are left after
// the reading has to make its own MemoryAnswerSource, as the document test below does.
AnswerRead Read(const std::string& bytes, WantedNames wanted, AnswerExtent extent = AnswerExtent::WholeBody) {
  MemoryAnswerSource source(bytes);
  return ReadIppAnswer(source, wanted, extent);
}

// The message as text, one attribute a line ("--" for a separator), as libcups shows values.
std::string Dump(ipp_t* message) {
  std::string text;
  for (ipp_attribute_t* attribute = ippFirstAttribute(message); attribute != nullptr;
       attribute = ippNextAttribute(message)) {
    // A separator is an attribute without a name. It has to be caught before the line is put
    // together, because appending a null name to a std::string is undefined.
    if (ippGetName(attribute) == nullptr) {
      text += "--\n";
      continue;
    }
    // ippAttributeString cuts the text to fit the buffer, so two messages that differ only beyond
    // the first 4095 characters of a value give the same dump.
    char value[4096];
    ippAttributeString(attribute, value, sizeof(value));
    // An integer job-id of 7 in a job group becomes "job-attributes-tag job-id integer[1] 7".
    // Group, value type and value count are part of the line, so a difference in any of them shows
    // up when two dumps are compared.
    text += std::string(ippTagString(ippGetGroupTag(attribute))) + " " + ippGetName(attribute) + " " +
            ippTagString(ippGetValueTag(attribute)) + "[" + std::to_string(ippGetCount(attribute)) + "] " + value +
            "\n";
  }
  return text;
}

// The message as libcups reads it.
cupslayer::IppPtr LibcupsRead(const std::string& bytes) {
  struct Cursor {
    const std::string& bytes;
    std::size_t next = 0;
  } cursor{bytes};
  // The lambda captures nothing, so it converts to the plain function pointer ippReadIO takes; its
  // position in the bytes travels through the context pointer instead. The std::min keeps the copy
  // inside the bytes, and once they are used up the callback reports 0 bytes.
  const auto read = [](void* context, ipp_uchar_t* buffer, std::size_t size) -> ssize_t {
    auto* at = static_cast<Cursor*>(context);
    const std::size_t taken = std::min(size, at->bytes.size() - at->next);
    std::memcpy(buffer, at->bytes.data() + at->next, taken);
    at->next += taken;
    return static_cast<ssize_t>(taken);
  };
  cupslayer::IppPtr message(ippNew());
  ipp_state_t state;
  // ippReadIO may return before the message is complete, so it is called until it reports
  // IPP_STATE_DATA, the state after the end-of-attributes tag. An error gives a null pointer,
  // which the caller has to check before using the message.
  while ((state = ippReadIO(&cursor, read, 1, nullptr, message.get())) != IPP_STATE_DATA) {
    if (state == IPP_STATE_ERROR) return nullptr;
  }
  return message;
}

// The jobs as the job query walks them: each job group's job-id and the names of its attributes.
std::map<int, std::set<std::string>> JobsOf(ipp_t* answer) {
  std::map<int, std::set<std::string>> jobs;
  int id = 0;
  std::set<std::string> names;
  // The first callback runs for each attribute of a job group and gathers into id and names; the
  // second runs at the end of the group and files what was gathered. It turns every name into a
  // std::string, so it relies on being given named attributes only, not separators.
  cupslayer::ForEachGroup(
      answer, IPP_TAG_JOB,
      [&](ipp_attribute_t* attribute) {
        if (cupslayer::Named(attribute, "job-id")) id = cupslayer::IntegerOf(attribute, 0);
        names.insert(ippGetName(attribute));
      },
      [&] {
        // A group without a job-id is filed under 0, so a job that should have been dropped still
        // shows up in the comparison of ids. Groups with equal ids overwrite one another. Clearing
        // id and names afterwards keeps one job's values from leaking into the next.
        jobs[id] = names;
        id = 0;
        names.clear();
      });
  return jobs;
}

std::string JobGroup(int id) { return Group(IPP_TAG_JOB) + JobAttributes(id, "job " + std::to_string(id)); }

// A jobs answer of three jobs whose second is these attributes; after follows the third (the end tag).
std::string WithSecondJob(const std::string& second, const std::string& after = End()) {
  // The group tag of the second job is already written here, so second holds attributes only. The
  // sound jobs on both sides show that the reader keeps what came before the damage and finds its
  // way again at the next group tag.
  return Header() + OperationGroup() + JobGroup(1) + Group(IPP_TAG_JOB) + second + JobGroup(3) + after;
}

std::string PrinterGroup(const std::string& name) { return Group(IPP_TAG_PRINTER) + PrinterAttributes(name); }

// Nested encoding: media-size is itself a collection holding x-dimension, so two begins need two
// ends. Inside a collection the attribute names are empty and each member's name travels as the
// value of a member-name entry ahead of its value.
std::string Collection(const std::string& name) {
  return Attribute(IPP_TAG_BEGIN_COLLECTION, name, "") + Attribute(IPP_TAG_MEMBERNAME, "", "media-size") +
         Attribute(IPP_TAG_BEGIN_COLLECTION, "", "") + Attribute(IPP_TAG_MEMBERNAME, "", "x-dimension") +
         Integer("", 21000) + Attribute(IPP_TAG_END_COLLECTION, "", "") + Attribute(IPP_TAG_END_COLLECTION, "", "");
}

// A job libcups cannot read is dropped whole, the others listed; what the layer does not read (a long
// name, a collection, a value without a name, a second attribute of a name) is left out of its job alone.
TEST(AnswerReader, OneMalformedAttributeCostsOnlyItsJob) {
  const std::string job2 = JobAttributes(2, "job 2");
  // Its case uses only the first 12 bytes: 2 for the length of the language, 2 for "en", 2 for the
  // length 9, and then 6 of the 9 bytes of text. The inner length thus runs past the end of the
  // value.
  const std::string withLanguage = Short(2) + "en" + Short(9) + "too short";  // 9 said, 9 sent, 2 more claimed
  struct Case {
    const char* what;
    std::string bytes;
    std::set<int> jobs;
    std::vector<std::string> dropped;
    const char* absentFromJob2 = nullptr;
  };
  // Each case names the job ids that must survive and the exact texts of what was dropped. Leaving
  // out what was not asked for is no drop and gives no text, as the media-col case shows. Of two
  // attributes with one name the first counts: the job with a further job-id of 99 stays job 2.
  // Values with an empty name belong to the attribute before them, so the value 8 after the
  // oversized name goes with it.
  const std::vector<Case> cases = {
      {"sound jobs", WithSecondJob(job2), {1, 2, 3}, {}},
      {"a 65,535-byte name",
       WithSecondJob(Attribute(IPP_TAG_INTEGER, std::string(65535, 'n'), Int32(7)) + Integer("", 8) + job2),
       {1, 2, 3},
       {"job group 2: an attribute of a 65535-byte name dropped"}},
      {"an integer of 2 bytes",
       WithSecondJob(Integer("job-id", 2) + Attribute(IPP_TAG_INTEGER, "job-priority", Short(50)) +
                     Name("job-name", "x")),
       {1, 3},
       {"job group 2 dropped: IPP integer value not 4 bytes."}},
      {"a name of length 0 at the start of a job",
       WithSecondJob(Name("", "orphan") + Name("", "orphan too") + job2),
       {1, 2, 3},
       {"job group 2: a value without an attribute name dropped"}},
      {"a text with language whose lengths do not add up",
       WithSecondJob(Integer("job-id", 2) + Attribute(IPP_TAG_NAMELANG, "job-name", withLanguage.substr(0, 12))),
       {1, 3},
       {"job group 2 dropped: IPP string length overflows value."}},
      {"a text longer than libcups reads",
       WithSecondJob(Integer("job-id", 2) + Name("job-name", std::string(40000, 'a'))),
       {1, 3},
       {"job group 2 dropped: IPP value larger than 32767 bytes."}},
      {"a second value of another type",
       WithSecondJob(Integer("job-id", 2) + Name("job-name", "a") + Integer("", 5) + Name("", "b")),
       {1, 3},
       {"job group 2 dropped: IPP 1setOf attribute with incompatible value tags."}},
      {"a collection's end where none began",
       WithSecondJob(job2 + Attribute(IPP_TAG_END_COLLECTION, "", "")),
       {1, 3},
       {"job group 2 dropped: its encoding ends early"}},
      {"a second attribute of a name, with more values",
       WithSecondJob(job2 + Name("job-originating-host-name", "a") + Integer("", 5)),
       {1, 2, 3},
       {"job group 2: a second attribute job-originating-host-name dropped"}},
      {"a second job-id",
       WithSecondJob(job2 + Integer("job-id", 99)),
       {1, 2, 3},
       {"job group 2: a second attribute job-id dropped"}},
      {"a collection the layer did not ask for", WithSecondJob(Collection("media-col") + job2), {1, 2, 3}, {}},
      {"a collection that never ends",
       WithSecondJob(Integer("job-id", 2) + Attribute(IPP_TAG_BEGIN_COLLECTION, "job-name", "") +
                     Attribute(IPP_TAG_MEMBERNAME, "", "x") + Integer("", 1)),
       {1, 3},
       {"job group 2 dropped: IPP 1setOf attribute with incompatible value tags."}},
      {"a job of attributes nobody asked for",
       WithSecondJob(Integer("job-k-octets", 5) + Name("job-sheets", "none")),
       {1, 3},
       {}},
      {"the answer ends inside an attribute",
       Header() + OperationGroup() + JobGroup(1) + JobGroup(2) + Group(IPP_TAG_JOB) + Integer("job-id", 3) +
           Name("job-name", "a title").substr(0, 9),
       {1, 2},
       {"job group 3 dropped: the answer ends inside it"}},
      {"the answer ends without its end tag, after an attribute: the last job may lack the rest",
       WithSecondJob(job2, ""),
       {1, 2},
       {"job group 3 dropped: the answer ends inside it"}},
      {"an attribute before the first group",
       Header() + Name("job-name", "x") + OperationGroup() + JobGroup(1) + JobGroup(2) + JobGroup(3) + End(),
       {1, 2, 3},
       {"attributes before the first group dropped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AnswerRead read = Read(c.bytes, JobWanted());
    // This has to end the test on a missing answer, because the lines below walk it. A damaged job
    // must not cost the whole answer either: the outcome stays Answered in every case.
    ASSERT_TRUE(read.answer) << read.failure;
    EXPECT_EQ(read.outcome.kind, cupslayer::OutcomeKind::Answered);
    const auto jobs = JobsOf(read.answer.get());
    std::set<int> ids;
    for (const auto& [id, names] : jobs) ids.insert(id);
    EXPECT_EQ(ids, c.jobs) << Dump(read.answer.get());
    EXPECT_EQ(read.dropped, c.dropped);
    // Count and texts agree here because no case drops more than one thing. With many drops the
    // count goes on after the texts have stopped, which a later test covers.
    EXPECT_EQ(read.droppedCount, c.dropped.size());
    if (c.absentFromJob2 != nullptr && jobs.count(2) > 0) {
      EXPECT_EQ(jobs.at(2).count(c.absentFromJob2), 0u) << Dump(read.answer.get());
      EXPECT_GT(jobs.at(2).count("job-id"), 0u);
    }
    // Sound jobs keep every attribute they came with.
    if (jobs.count(3) > 0) {
      // JobGroup gives each job eight differently named attributes, all of them wanted. The check
      // is guarded because job 3 is itself the dropped one in the cases where the answer ends
      // early.
      EXPECT_EQ(jobs.at(3).size(), 8u) << Dump(read.answer.get());
    }
  }
}

std::vector<scriptedipp::ScriptedJob> ThreeJobs() {
  std::vector<scriptedipp::ScriptedJob> jobs(3);
  for (int i = 0; i < 3; ++i) jobs[static_cast<std::size_t>(i)].id = i + 1;
  return jobs;
}

TEST(AnswerReader, SoundAnswersReadAsLibcupsReadsThem) {
  cupslayer::IppPtr everyType(ippNew());
  ipp_t* m = everyType.get();
  // Dump shows neither the status nor the request id, so both are set to telling values here and
  // compared separately below.
  ippSetVersion(m, 2, 0);
  ippSetStatusCode(m, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED);
  ippSetRequestId(m, 42);
  ippAddString(m, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
  ippAddString(m, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr, "de");
  ippAddString(m, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr, "successful-ok");
  ippAddInteger(m, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 7);
  ippAddBoolean(m, IPP_TAG_JOB, "job-hold", 1);
  ippAddInteger(m, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_STOPPED);
  // The middle byte is zero, so the length 3 has to be passed along; taken as a C string the value
  // would end after its first byte.
  ippAddOctetString(m, IPP_TAG_JOB, "job-password", "\x01\x00\x02", 3);
  ipp_uchar_t date[11];
  // ippTimeToDate returns a pointer into storage that belongs to libcups, so the 11 bytes of the
  // date are copied before further calls are made.
  std::memcpy(date, ippTimeToDate(1700000000), sizeof(date));
  ippAddDate(m, IPP_TAG_JOB, "date-time-at-creation", date);
  // The two resolutions differ, as do the ends of the range below, so that a reader swapping them
  // would be noticed.
  ippAddResolution(m, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, 600, 300);
  ippAddRange(m, IPP_TAG_JOB, "page-ranges", 2, 9);
  ippAddString(m, IPP_TAG_JOB, IPP_TAG_TEXTLANG, "job-message-from-operator", "fr", "Bonjour");
  ippAddString(m, IPP_TAG_JOB, IPP_TAG_NAMELANG, "job-name", "de", "B\xC3\xBCro");
  ippAddString(m, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, "ipp://localhost/jobs/7");
  ippAddString(m, IPP_TAG_JOB, IPP_TAG_URISCHEME, "uri-scheme", nullptr, "ipp");
  ippAddString(m, IPP_TAG_JOB, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  ippAddOutOfBand(m, IPP_TAG_JOB, IPP_TAG_NOVALUE, "job-impressions");
  const char* reasons[] = {"job-hold-until-specified", "job-incoming"};
  ippAddStrings(m, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", 2, nullptr, reasons);
  const int numbers[] = {1, 2, 3};
  ippAddIntegers(m, IPP_TAG_JOB, IPP_TAG_INTEGER, "number-up-supported", 3, numbers);
  cupslayer::IppPtr size(ippNew());
  // Members of a collection belong to no group, hence IPP_TAG_ZERO. libcups counts the references
  // to a collection, so both size and the message that takes it in can release it.
  ippAddInteger(size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 21000);
  ippAddCollection(m, IPP_TAG_JOB, "media-col", size.get());
  // Without the separator, job 8 would run on in the group of job 7, since both have the same
  // group tag. The printer attribute after it needs none because its tag differs.
  ippAddSeparator(m);
  ippAddInteger(m, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 8);
  ippAddInteger(m, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-type", 4);

  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"every value type", scriptedipp::Serialized(m)},
      {"a job list", scriptedipp::Serialized(scriptedipp::JobsAnswer(ThreeJobs()).ipp.get())},
      {"a printer list", scriptedipp::Serialized(scriptedipp::PrintersAnswer({"A", "B"}).ipp.get())},
      {"no jobs", scriptedipp::Serialized(scriptedipp::IppStatusAnswer(IPP_STATUS_ERROR_NOT_FOUND).ipp.get())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cupslayer::IppPtr expected = LibcupsRead(c.bytes);
    ASSERT_TRUE(expected);
    // Every attribute is asked for, since libcups' own reading filters nothing and the two dumps
    // could not match otherwise. The not-found answer belongs here too: an error status is still a
    // sound message to read.
    const AnswerRead read = Read(c.bytes, WantedNames::Every());
    ASSERT_TRUE(read.answer) << read.failure;
    EXPECT_EQ(Dump(read.answer.get()), Dump(expected.get()));
    EXPECT_EQ(ippGetStatusCode(read.answer.get()), ippGetStatusCode(expected.get()));
    EXPECT_EQ(ippGetRequestId(read.answer.get()), ippGetRequestId(expected.get()));
    EXPECT_TRUE(read.dropped.empty());
    EXPECT_TRUE(read.bodyEnded);
  }
}

TEST(AnswerReader, KeepsOnlyWhatTheRequestReadsAndBoundedValues) {
  // An empty name adds a value to the attribute before it, so this is one job-name with 1001
  // values. The first 256 are kept and the other 745 are reported in a single text.
  std::string manyTitles = Name("job-name", "first");
  for (int i = 0; i < 1000; ++i) manyTitles += Name("", "more");
  std::string manyUnwanted;
  for (int i = 0; i < 1000; ++i) manyUnwanted += Integer("x" + std::to_string(i), i);
  const std::string bytes = WithSecondJob(Integer("job-id", 2) + manyTitles + manyUnwanted);
  const AnswerRead read = Read(bytes, JobWanted());
  ASSERT_TRUE(read.answer);
  ipp_attribute_t* title = nullptr;
  int attributes = 0;
  for (ipp_attribute_t* a = ippFirstAttribute(read.answer.get()); a != nullptr;
       a = ippNextAttribute(read.answer.get())) {
    ++attributes;
    // Jobs 1 and 3 have a job-name as well, "job 1" and "job 3"; the value "first" picks out the
    // one with the many values.
    if (cupslayer::Named(a, "job-name") && cupslayer::TextOf(a) == "first") title = a;
  }
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(ippGetCount(title), cupslayer::limits::kMostValuesPerAttribute);
  // Two operation attributes, two separators, 8 + 2 + 8 job attributes.
  EXPECT_EQ(attributes, 2 + 2 + 18) << Dump(read.answer.get());
  EXPECT_EQ(read.dropped, std::vector<std::string>{"job group 2: values of job-name after the first 256 dropped"});

  // What the request names, and what the layer reads of any answer.
  cupslayer::IppPtr request(ippNewRequest(IPP_OP_GET_JOBS));
  const char* asked[] = {"job-id", "job-name"};
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, asked);
  // IndexOf gives a negative number for a name that is not wanted. status-message is wanted
  // although the request does not name it, and the single keyword "all" further down widens the
  // request to every attribute, whatever stands beside it.
  WantedNames wanted = WantedNames::ForRequest(request.get());
  EXPECT_GE(wanted.IndexOf("job-name"), 0);
  EXPECT_GE(wanted.IndexOf("status-message"), 0);
  EXPECT_LT(wanted.IndexOf("job-k-octets"), 0);
  EXPECT_FALSE(wanted.WantsEvery());
  const char* all[] = {"job-id", "all"};
  cupslayer::IppPtr everything(ippNewRequest(IPP_OP_GET_JOBS));
  ippAddStrings(everything.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, all);
  EXPECT_TRUE(WantedNames::ForRequest(everything.get()).WantsEvery());
}

TEST(AnswerReader, DescribesAtMostTheFirstDropsAndCountsTheRest) {
  std::string jobs;
  for (int id = 1; id <= 500; ++id) {
    // The second job-id repeats a name, so it alone is dropped and its job stays: 500 jobs and 500
    // drops. The ids have to differ, because JobsOf would merge equal ones. The last check also
    // needs kMostDroppedTexts to be no more than 500.
    jobs += Group(IPP_TAG_JOB) + Integer("job-id", id) + Integer("job-id", id + 1);
  }
  const AnswerRead read = Read(Header() + OperationGroup() + jobs + End(), JobWanted());
  ASSERT_TRUE(read.answer);
  EXPECT_EQ(JobsOf(read.answer.get()).size(), 500u);
  EXPECT_EQ(read.droppedCount, 500u);
  EXPECT_EQ(read.dropped.size(), cupslayer::limits::kMostDroppedTexts);
}

// Answers damaged at random, from a fixed seed so that a failure repeats: whatever the bytes, the reader
// ends, and what it gives is a message the queries can walk.
TEST(AnswerReader, SurvivesDamagedAnswers) {
  // Besides plain values the bytes hold a nested collection and a name with language, whose two
  // inner lengths add up, so that damage can also hit encodings with lengths inside lengths.
  std::string sound =
      WithSecondJob(JobAttributes(2, "job 2") + Collection("media-col") +
                    Attribute(IPP_TAG_NAMELANG, "job-originating-user-name", Short(2) + "en" + Short(5) + "alice")) +
      PrinterGroup("A");
  // The standard fixes the output of mt19937 for a given seed. Taking remainders of it, rather
  // than using a distribution whose results differ between libraries, keeps the damage the same
  // everywhere.
  std::mt19937 random(20261224);
#ifdef PQV_SANITIZED_BUILD
  constexpr int kRounds = 4000;  // each round costs ten times as much
#else
  constexpr int kRounds = 20000;
#endif
  for (int round = 0; round < kRounds; ++round) {
    std::string bytes = sound;
    const int damages = 1 + static_cast<int>(random() % 4);
    // Each round damages a fresh copy in one to four places. A cut at position 0 leaves nothing,
    // and the loop must then stop, because the remainder by a size of 0 is undefined. The empty
    // bytes still go to the reader.
    for (int d = 0; d < damages && !bytes.empty(); ++d) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = static_cast<char>(random() & 0xFF);
          break;
        case 1:
          bytes.resize(at);
          break;
        case 2:
          bytes.insert(at, 1, static_cast<char>(random() & 0xFF));
          break;
        default:
          // Removes one to eight bytes; std::string::erase stops at the end of the string if fewer
          // are left.
          bytes.erase(at, 1 + random() % 8);
          break;
      }
    }
    for (bool every : {false, true}) {
      const AnswerRead read = Read(bytes, every ? WantedNames::Every() : JobWanted());
      // There is either an answer or a failure text, never both and never neither.
      ASSERT_EQ(read.answer != nullptr, read.failure == nullptr);
      ASSERT_LE(read.dropped.size(), cupslayer::limits::kMostDroppedTexts);
      ASSERT_GE(read.droppedCount, read.dropped.size());
      // The result is thrown away on purpose: the point is that the walk over the message gets to
      // its end.
      if (read.answer) JobsOf(read.answer.get());
    }
  }
}

TEST(AnswerReader, WhatIsNoIppAnswerFails) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // An IPP header takes 8 bytes (version 2, status 2, request id 4), so seven are one too few. The
  // web page fails by its first bytes, where "<h" would be version 60.104. In the last case the
  // braces make a string of the two bytes 9 and 0, not nine zero bytes, and the rest of a good
  // header follows.
  const Case cases[] = {
      {"nothing", ""},
      {"seven bytes", Header().substr(0, 7)},
      {"a web page", "<html><body>Internal Server Error</body></html>"},
      {"version 9", std::string{9, 0} + Header().substr(2) + End()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AnswerRead read = Read(c.bytes, JobWanted());
    EXPECT_EQ(read.outcome.kind, cupslayer::OutcomeKind::Refused);
    EXPECT_STREQ(read.failure, "an answer that is not IPP");
    EXPECT_FALSE(read.answer);
  }
}

// A status beyond every one libcups names cannot be held as one: it reads as the server's internal error.
TEST(AnswerReader, AStatusNoIppAssignsIsTheServersInternalError) {
  // The header is written out by hand to place the status: version 2.0, the status in two bytes,
  // then request id 1.
  const AnswerRead read = Read(std::string{2, 0} + Short(0xC100) + Int32(1) + OperationGroup() + End(), JobWanted());
  ASSERT_TRUE(read.answer);
  EXPECT_EQ(ippGetStatusCode(read.answer.get()), IPP_STATUS_ERROR_INTERNAL);
}

TEST(AnswerReader, TheIppPartBeforeADocumentIsReadToItsEndAndNoFurther) {
  const std::string document = "%PDF-1.4 the document itself";
  const std::string ippPart = Header() + OperationGroup() +
                              Attribute(IPP_TAG_MIMETYPE, "document-format", "application/pdf") +
                              Attribute(IPP_TAG_KEYWORD, "compression", "none") + End();
  const std::string bytes = ippPart + document;
  // The source is made here, not through Read, because the bytes the reader leaves in it are the
  // point of the test. Without a request only the names read from any answer are wanted, and
  // document-format has to be among them.
  MemoryAnswerSource source(bytes);
  WantedNames wanted = WantedNames::ForRequest(nullptr);
  const AnswerRead read = ReadIppAnswer(source, wanted, AnswerExtent::IppPart);
  ASSERT_TRUE(read.answer);
  EXPECT_EQ(cupslayer::TextOf(ippFindAttribute(read.answer.get(), "document-format", IPP_TAG_MIMETYPE)),
            "application/pdf");
  EXPECT_FALSE(read.bodyEnded);
  unsigned char rest[256];
  const long got = source.Read(rest, sizeof(rest));
  // The buffer is larger than the 28 bytes of the document, so one read can return all of it. A
  // reader that took even one byte too many would leave the text short at its front.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest), static_cast<std::size_t>(got)), document);
}

// Counts the jobs it is given, and keeps none.
struct CountingTaker final : cupslayer::GroupTaker {
  void Begin() override { taken = 0; }
  void Take(ipp_t*) override { ++taken; }
  std::size_t taken = 0;
};

// However few bytes each job takes, an answer of more jobs than the limit fails as too large: its jobs'
// values would cost many times its bytes.
TEST(AnswerReader, AnAnswerOfMoreJobsThanTheLimitIsTooLarge) {
  constexpr std::size_t kLimit = cupslayer::limits::kMostAnswerGroups;
  // One group tag and one integer make 16 bytes: 1 for the group, 1 for the value tag, 2 and 6 for
  // the name, 2 and 4 for the value. All the jobs share the id 1, which does no harm since the
  // taker counts groups and not ids.
  const std::string tiny = Group(IPP_TAG_JOB) + Integer("job-id", 1);
  std::string jobs;
  jobs.reserve((kLimit + 1) * tiny.size());
  for (std::size_t i = 0; i < kLimit; ++i) jobs += tiny;
  const std::string start = Header() + OperationGroup();
  struct Case {
    std::size_t jobs;
    std::string bytes;
    bool answered;
  };
  const Case cases[] = {
      {kLimit, start + jobs + End(), true},
      {kLimit + 1, start + jobs + tiny + End(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jobs);
    MemoryAnswerSource source(c.bytes);
    WantedNames wanted = JobWanted();
    CountingTaker taker;
    const AnswerRead read = ReadIppAnswer(source, wanted, AnswerExtent::WholeBody, &taker);
    EXPECT_EQ(read.answer != nullptr, c.answered);
    EXPECT_EQ(read.outcome.kind, c.answered ? cupslayer::OutcomeKind::Answered : cupslayer::OutcomeKind::TooLarge);
    // The jobs up to the limit reach the taker even when the answer then fails as too large. A
    // taker therefore cannot regard what it was given as a complete list until the outcome is
    // known.
    EXPECT_EQ(taker.taken, kLimit);
  }
}

}  // namespace

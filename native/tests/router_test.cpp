/*
 * Exercises the command path from request text to answer bytes. parse_request and parse_fetch_call
 * turn input into a request or an error text, CommandRouter checks and runs the registered
 * handler, and Envelope, answer_text and fetch_answer shape the result for its transport. The
 * router's outcome is a success flag with a JSON value, which on failure holds the error text.
 * Limits such as the nesting depth come in as constants, while the error texts are written out, so
 * changing a limit means changing its text here too.
 */
#include "shell/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "shell/fetch_transport.h"

using namespace quorva::shell;

namespace {

// googletest builds a new fixture for each test, so commands registered in one don't reach
// another. The pool is declared before the router because members are initialised in that order
// and the router is built from it.
struct RouterFixture : ::testing::Test {
  std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(2);
  CommandRouter router{pool};
  Caller own{"main", "quorva-app://localhost", true};
};

TEST_F(RouterFixture, AnswersInlineAndPoolCommands) {
  router.add("inline", RunOn::Inline, [](const Caller&, const Args& a) { return Json(a.str("x") + "!"); });
  router.add("pooled", RunOn::Pool, [](const Caller&, const Args& a) { return Json(a.integer("n") * 2); });
  EXPECT_EQ(router.invoke_sync(own, "inline", {{"x", "hi"}}), std::make_pair(true, Json("hi!")));
  // invoke_sync waits for the pool's answer: 21 doubled is 42. The argument the handler doesn't
  // ask for is ignored rather than refused.
  EXPECT_EQ(router.invoke_sync(own, "pooled", {{"n", 21}, {"extra", true}}), std::make_pair(true, Json(42)));
}

TEST_F(RouterFixture, RefusesUnknownCommandsAndBadArguments) {
  router.add("cmd", RunOn::Inline, [](const Caller&, const Args& a) { return Json(a.str("url")); });
  struct Case {
    std::string name;
    Json args;
    std::string error;
  } cases[] = {
      {"nope", Json::object(), "command nope not found"},
      {"cmd", Json::object(), "invalid args `url` for command `cmd`: command cmd missing required key url"},
      {"cmd", {{"url", 5}}, "invalid args `url` for command `cmd`: invalid type: number, expected a string"},
      {"cmd", Json::array(), "invalid args for command `cmd`: expected an object of named arguments"},
  };
  for (const auto& c : cases) {
    auto [ok, value] = router.invoke_sync(own, c.name, c.args);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(value, Json(c.error)) << c.name;
  }
}

TEST_F(RouterFixture, HandlerFailuresBecomeTextsAndPermissionRefusalsDoNotRun) {
  int runs = 0;
  router.add("fails", RunOn::Pool, [&](const Caller&, const Args&) -> Json {
    ++runs;
    throw CommandError("thing failed: because");
  });
  EXPECT_EQ(router.invoke_sync(own, "fails", {}), std::make_pair(false, Json("thing failed: because")));
  router.set_permission_check([](const Caller& c, const std::string&) -> std::optional<std::string> {
    if (!c.own_content) return "refused";
    return std::nullopt;
  });
  Caller foreign{"main", "https://example.org", false};
  EXPECT_EQ(router.invoke_sync(foreign, "fails", {}), std::make_pair(false, Json("refused")));
  EXPECT_EQ(runs, 1);
}

}  // namespace

namespace {

TEST(ParseRequest, BoundsDepthAndSizeBeforeParsing) {
  auto nested = [](size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  // The surrounding object is one level itself, so 127 arrays inside it make 128 and pass, while
  // 128 make 129 and fail. The 50,000 opening braces aren't valid JSON either, yet the depth error
  // is expected, so the depth has to be counted before the parser runs. The string case ends in an
  // escaped quote, which the count mustn't take for the end of the string.
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: parsed
  } cases[] = {
      {"at the limit", "{\"args\":" + nested(kMaxRequestDepth - 1) + "}", ""},
      {"one deeper", "{\"args\":" + nested(kMaxRequestDepth) + "}",
       "invalid request: nested deeper than 128 levels"},
      {"50,000 deep", nested(50'000), "invalid request: nested deeper than 128 levels"},
      {"brackets inside strings do not count", "{\"q\":\"" + std::string(1000, '[') + "\\\"\"}", ""},
      {"unclosed deep", std::string(50'000, '{'), "invalid request: nested deeper than 128 levels"},
      {"not JSON", "{\"cmd\":", "invalid request: not JSON"},
  };
  for (const auto& c : cases) {
    std::string error;
    Json v = parse_request(c.text, error);
    EXPECT_EQ(v.is_discarded(), !c.error.empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  std::string error;
  // One byte over the limit and made of blanks, which is no JSON either: the size error expected
  // here shows that the size is looked at first.
  std::string big(kMaxRequestBytes + 1, ' ');
  EXPECT_TRUE(parse_request(big, error).is_discarded());
  EXPECT_EQ(error, "invalid request: larger than 64 MiB");
}

}  // namespace

namespace {

TEST(ParseRequest, ALoneSurrogateIsThatRequestsErrorAndItsIdIsFound) {
  const std::string lone = "invalid request: a text holds a lone surrogate, which is not Unicode";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: parsed
    Json id;            // as request_id finds it
  } cases[] = {
      {"high alone", R"({"id":7,"cmd":"c","args":{"q":"a\ud800b"}})", lone, 7},
      {"low alone", R"({"id":"s","cmd":"c","args":{"q":"\udc00"}})", lone, "s"},
      {"high at the end", R"({"id":8,"cmd":"c","args":{"q":"\ud83d"}})", lone, 8},
      {"a pair is a character", R"({"id":9,"cmd":"c","args":{"q":"\ud83d\ude00"}})", "", 9},
      {"id after the fault", R"({"cmd":"c","args":{"q":"\ud800"},"id":10})", lone, nullptr},
      {"id nested, not the request's", R"({"args":{"id":5,"q":"\ud800"}})", lone, nullptr},
      {"id as a container", R"({"id":{"n":1},"q":"\ud800"})", lone, nullptr},
      {"cut short", R"({"id":11,"cmd":"c","args":{"x":"xxxx)", "invalid request: not JSON", 11},
      {"not an object", R"([{"id":12}])", "", nullptr},
  };
  for (const auto& c : cases) {
    std::string error;
    Json v = parse_request(c.text, error);
    EXPECT_EQ(v.is_discarded(), !c.error.empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    // The id is looked for in the raw text, so an answer can carry it even when parsing failed:
    // the text cut short still yields 11. An id after the faulty string, inside args or holding a
    // container yields null.
    EXPECT_EQ(request_id(c.text), c.id) << c.name;
  }
}

TEST(Envelope, WrapsRawTextInItsOwnBufferAndOtherValuesAsJson) {
  // head is the opening of the answer up to the place of the key, and tail follows the closing
  // brace, so the first row gives {"id":1,"ok":[...]} and a line feed.
  struct Case {
    std::string name;
    std::string head;
    std::string tail;
  } cases[] = {
      {"headless line", R"({"id":1,)", "\n"},
      {"webkit reply", "{", ""},
      {"a head longer than the room before the text", R"({"id":")" + std::string(200, 'x') + R"(",)", "\n"},
  };
  for (const auto& c : cases) {
    JsonText text;
    text.put(R"([{"a":1},{"a":"\u0000"}])");
    const char* written = text.view().data();
    Envelope envelope("ok", text.take(), c.head, c.tail);
    std::string opening = c.head + "\"ok\":";
    EXPECT_EQ(envelope.text(), opening + R"([{"a":1},{"a":"\u0000"}]})" + c.tail) << c.name;
    EXPECT_EQ(envelope.data()[envelope.size()], '\0') << c.name;
    // The opening goes into room kept free in front of the text. In the first row it takes 8 + 5 =
    // 13 bytes. For one that doesn't fit, as with the 200-character id, only the contents are
    // checked.
    if (opening.size() <= JsonText::kHeadroom) {
      // Written once: the text is sent from where the select wrote it.
      EXPECT_EQ(envelope.data() + opening.size(), written) << c.name;
    }
  }
  // The line feed inside the value comes out escaped and the one in the tail stays real, so the
  // answer takes exactly one line.
  EXPECT_EQ(Envelope("error", Json("why\n"), R"({"id":2,)", "\n").text(),
            "{\"id\":2,\"error\":\"why\\n\"}\n");
  EXPECT_EQ(answer_text("ok", raw_json("[1]")), R"({"ok":[1]})");
}

// A text past its first piece grows by pieces and is gathered whole by take: for writes of every
// size across the pieces' edges, with cuts among them, it is the text a string would hold.
TEST(JsonText, HoldsWhatAStringWouldAcrossItsPieces) {
  const size_t piece = JsonText::kPieceBytes;
  std::mt19937 random(47);
  for (int round = 0; round < 12; ++round) {
    JsonText text;
    std::string model;
    const size_t target = (round % 4 + 1) * piece + random() % 9;
    char next = 'a';
    while (model.size() < target) {
      // Single bytes, short runs, and runs longer than a piece.
      size_t n = random() % 3 == 0 ? 1 : random() % 2 ? random() % 4096 : piece + random() % 4096;
      // Each run has the next letter, so pieces joined in the wrong order or from the wrong offset
      // would differ from the model.
      std::string run(n, next);
      next = next == 'z' ? 'a' : static_cast<char>(next + 1);
      if (n == 1)
        text.put(run[0]);
      else
        text.put(run);
      model += run;
      if (random() % 5 == 0) {
        // The cut may fall anywhere from 0 to the full size, so it can drop whole pieces or empty
        // the text, which is why last is only asked for when something is left.
        size_t cut = random() % (model.size() + 1);
        text.truncate(cut);
        model.resize(cut);
      }
      ASSERT_EQ(text.size(), model.size());
      if (!model.empty()) {
        ASSERT_EQ(text.last(), model.back());
      }
    }
    text.put(']');
    model += ']';
    Envelope envelope("ok", text.take(), R"({"id":1,)", "\n");
    ASSERT_EQ(envelope.text(), R"({"id":1,"ok":)" + model + "}\n") << round;
  }
}

TEST(Envelope, BytesTravelAsBase64OnTheTextTransportsAndAsTheyAreThroughFetch) {
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  const std::string raw("\0\xff\xfe\xc3\n", 5);
  auto answer = [&] {
    Json v = Json::object();
    v["data"] = bytes_value(raw);
    v["size"] = 9;
    v["nested"] = Json::array({bytes_value("ab")});
    return v;
  };
  // Keys come out in the order they were added, size before nested, and byte values become base64
  // inside an array too: the five bytes turn into AP/+wwo= and ab into YWI=.
  EXPECT_EQ(answer_text("ok", answer()), R"({"ok":{"data":"AP/+wwo=","size":9,"nested":["YWI="]}})");

  // Through fetch the bytes under data leave the object and become the body unencoded. The rest
  // travels in the header, where nested bytes still have to be base64.
  FetchAnswer bytes = fetch_answer(true, answer());
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body, raw);
  EXPECT_EQ(bytes.answer_header, R"({"size":9,"nested":["YWI="]})");

  // A header carries ASCII only.
  FetchAnswer named = fetch_answer(true, Json{{"data", bytes_value("x")}, {"name", "счёт\n"}});
  EXPECT_EQ(named.answer_header, R"({"name":"\u0441\u0447\u0451\u0442\n"})");

  FetchAnswer plain = fetch_answer(true, Json("1.0.3"));
  EXPECT_EQ(plain.content_type, "application/json");
  EXPECT_EQ(plain.body, R"("1.0.3")");
  EXPECT_TRUE(plain.answer_header.empty());
  EXPECT_EQ(fetch_answer(true, raw_json("[1]")).body, "[1]");

  FetchAnswer failed = fetch_answer(false, Json("read failed: why"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "read failed: why");
}

TEST(FetchTransport, TakesOnlyAScriptsGetWithItsArgumentsAsAnObject) {
  std::string refusal;
  auto call =
      parse_fetch_call("GET", "plugin:fs|read_file_chunk",
                       "args=%7B%22path%22%3A%22%2Ftmp%2F%D1%84%26.txt%22%2C%22offset%22%3A1%7D", refusal);
  ASSERT_TRUE(call) << refusal;
  EXPECT_EQ(call->command, "plugin:fs|read_file_chunk");
  // %D1%84 is the UTF-8 form of ф, and %26 is an ampersand that has to be decoded only after the
  // query is split, or the path would end there.
  EXPECT_EQ(call->args, (Json{{"path", "/tmp/ф&.txt"}, {"offset", 1}}));
  auto bare = parse_fetch_call("GET", "plugin:app|version", nullptr, refusal);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, Json::object());

  const std::string deep = "args=" + std::string(200, '[') + std::string(200, ']');
  const std::string long_query = "args=" + std::string(kMaxFetchQueryBytes, 'x');
  struct {
    const char* method;
    const char* command;
    std::string query;
    // Empty where the wording isn't pinned: any refusal will do, as long as there is one.
    std::string refusal;
  } refused[] = {
      {"POST", "plugin:app|version", "", "invalid command request: expected GET"},
      {nullptr, "plugin:app|version", "", "invalid command request: expected GET"},
      {"GET", nullptr, "", "invalid command request: no X-Quorva-Command header"},
      {"GET", "", "", "invalid command request: no X-Quorva-Command header"},
      {"GET", "c", "args=%7B", "invalid request: not JSON"},
      {"GET", "c", "args=%5B1%5D", "invalid command request: args must be an object"},
      {"GET", "c", "args=%ZZ", ""},
      {"GET", "c", long_query, "invalid command request: the address is longer than 64 KiB"},
      {"GET", "c", deep, ""},
  };
  for (const auto& r : refused) {
    // Without this a text left by the row before could satisfy the check for a non-empty refusal.
    refusal.clear();
    EXPECT_FALSE(parse_fetch_call(r.method, r.command, r.query.c_str(), refusal)) << r.query;
    if (r.refusal.empty()) {
      EXPECT_FALSE(refusal.empty()) << r.query;
    } else {
      EXPECT_EQ(refusal, r.refusal) << r.query;
    }
  }
}

TEST(TaskPool, ALaneRunsWhileTheHostPoolIsBusyAndStopsWithIt) {
  // With a single worker, one waiting handler is enough to block the pool.
  auto pool = std::make_shared<TaskPool>(1);
  auto lane = pool->add_lane(1);
  CommandRouter router{pool};
  Caller own{"main", "quorva-app://localhost", true};
  // Each promise holds one handler in place until the test sets it. The handlers copy the shared
  // futures, so they don't refer to the test's locals.
  std::promise<void> release_pool, release_lane;
  std::shared_future<void> pool_free = release_pool.get_future().share();
  std::shared_future<void> lane_free = release_lane.get_future().share();
  router.add("slow", RunOn::Pool, [pool_free](const Caller&, const Args&) {
    pool_free.wait();
    return Json(true);
  });
  router.add("lane", lane, [](const Caller&, const Args&) { return Json("lane"); });
  router.add("stuck", lane, [lane_free](const Caller&, const Args&) {
    lane_free.wait();
    return Json(true);
  });
  router.invoke(own, "slow", Json::object(), [](bool, Json) {});
  // The host pool's one worker is held; the lane answers regardless.
  EXPECT_EQ(router.invoke_sync(own, "lane", Json::object()), std::make_pair(true, Json("lane")));
  // Frees the host pool, so that the handler held on the lane is the one left to make the shutdown
  // below time out.
  release_pool.set_value();
  router.invoke(own, "stuck", Json::object(), [](bool, Json) {});
  // A lane's task still running counts as the pool's.
  EXPECT_FALSE(pool->shutdown_within(std::chrono::milliseconds(50)));
  release_lane.set_value();
  // The detached worker ends its loop before the pools go.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

namespace {

// A second service taking a name another already holds replaced the first handler in silence.
TEST_F(RouterFixture, ACommandNameRegisteredTwiceIsRefusedAndTheFirstStays) {
  router.add("plugin:x|cmd", RunOn::Inline, [](const Caller&, const Args&) { return Json("first"); });
  auto lane = std::make_shared<TaskPool>(1);
  EXPECT_THROW(
      router.add("plugin:x|cmd", RunOn::Pool, [](const Caller&, const Args&) { return Json("second"); }),
      std::logic_error);
  // The overload that takes a lane has to apply the same rule as the one that takes RunOn.
  EXPECT_THROW(router.add("plugin:x|cmd", lane, [](const Caller&, const Args&) { return Json("third"); }),
               std::logic_error);
  EXPECT_EQ(router.invoke_sync(own, "plugin:x|cmd", Json::object()), std::make_pair(true, Json("first")));
}

}  // namespace

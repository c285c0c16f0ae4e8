#include "library/track_list.h"

#include "common/path_identity.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

Track track(std::string path) {
    Track t;
    t.path = std::move(path);
    return t;
}

std::vector<std::string> paths(const TrackList& list) {
    std::vector<std::string> out;
    for (const Track& t : list) out.push_back(t.path);
    return out;
}

// After every kind of change, each path is found at its first position, by any spelling with
// equal components, and a path that left the list is not found.
void expect_index_matches(const TrackList& list, std::vector<std::string> gone = {}) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto at = list.find(list[i].path + "/");
        ASSERT_TRUE(at) << list[i].path;
        EXPECT_LE(*at, i);
        EXPECT_EQ(list[*at].path, list[i].path);
    }
    for (const auto& p : gone) EXPECT_FALSE(list.find(p)) << p;
}

TEST(TrackList, IndexFollowsEveryChange) {
    TrackList list{track("/m/b.mp3"), track("/m/a.mp3"), track("/m//c.mp3")};
    expect_index_matches(list);
    EXPECT_EQ(list.find("/m/./c.mp3"), 2u);
    EXPECT_FALSE(list.find("m/c.mp3"));

    list.push_back(track("/m/a.mp3"));  // a repeat: the first stays the one found
    EXPECT_EQ(list.find("/m/a.mp3"), 1u);

    list.stable_sort([](const Track& x, const Track& y) { return x.path < y.path; });
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/m//c.mp3", "/m/a.mp3", "/m/a.mp3", "/m/b.mp3"}));
    expect_index_matches(list);

    list.erase(list.begin() + 1);
    expect_index_matches(list);
    EXPECT_EQ(list.find("/m/a.mp3"), 1u);

    const std::size_t order[] = {2, 0, 1};
    list.reorder(order);
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/m/b.mp3", "/m//c.mp3", "/m/a.mp3"}));
    expect_index_matches(list);

    EXPECT_EQ(list.remove_if([](const Track& t) { return t.path == "/m/b.mp3"; }), 1u);
    expect_index_matches(list, {"/m/b.mp3"});

    list = std::vector<Track>{track("/x.mp3")};
    expect_index_matches(list, {"/m/a.mp3", "/m/c.mp3"});
    list.clear();
    expect_index_matches(list, {"/x.mp3"});
}

// Every path of up to five characters from "/", "." and "a", looked up against every other:
// the lookup answers exactly what component equality says.
TEST(TrackList, LookupsAgreeWithPathEqualityForEveryShortPath) {
    std::vector<std::string> all = {""};
    for (std::size_t start = 0, len = 0; len < 5; ++len) {
        const std::size_t end = all.size();
        for (std::size_t i = start; i < end; ++i)
            for (char c : {'/', '.', 'a'}) all.push_back(all[i] + c);
        start = end;
    }
    for (const auto& stored : all) {
        TrackList list{track(stored)};
        for (const auto& asked : all)
            ASSERT_EQ(list.find(asked).has_value(), paths_equal(stored, asked)) << stored << " / " << asked;
    }
}

// Thousands of tracks, some spelled with doubled separators or "." components, one repeated:
// growing the index, reordering and removing keep every lookup right.
TEST(TrackList, ManyTracksAndOddSpellingsSurviveGrowthAndReorder) {
    TrackList list;
    for (int i = 0; i < 5000; ++i) {
        const std::string name = std::to_string(i) + ".mp3";
        list.push_back(track(i % 7 == 0 ? "/m//" + name : i % 11 == 0 ? "/m/./" + name : "/m/" + name));
    }
    expect_index_matches(list);
    EXPECT_EQ(list.find("/m/14.mp3"), 14u);
    EXPECT_EQ(list.find("/m/./22.mp3"), 22u);
    std::vector<std::size_t> order(list.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = (i * 3001) % order.size();  // 3001 is prime
    list.reorder(order);
    expect_index_matches(list);
    const auto moved = static_cast<std::size_t>(std::find(order.begin(), order.end(), 14u) - order.begin());
    EXPECT_EQ(list.find("/m//14.mp3"), moved);
    list.push_back(track("/m//14.mp3"));  // the same track again: the first stays the one found
    EXPECT_EQ(list.find("/m/14.mp3"), moved);
    std::vector<std::size_t> reversed(list.size());
    for (std::size_t i = 0; i < reversed.size(); ++i) reversed[i] = reversed.size() - 1 - i;
    list.reorder(reversed);
    expect_index_matches(list);
    EXPECT_EQ(list.find("/m/14.mp3"), 0u);  // the repeat came last and is now first
    EXPECT_EQ(list.remove_if([](const Track& t) { return t.path.find("//") != std::string::npos; }), 716u);
    expect_index_matches(list, {"/m/7.mp3", "/m/14.mp3"});
}

TEST(TrackList, ReorderWithUniquePathsRenumbersTheIndexAndRaisesTheRevision) {
    TrackList list{track("/a"), track("/b"), track("/c"), track("/d")};
    const auto before = list.revision();
    const std::size_t order[] = {3, 1, 0, 2};
    list.reorder(order);
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/d", "/b", "/a", "/c"}));
    expect_index_matches(list);
    EXPECT_GT(list.revision(), before);
    const auto r = list.revision();
    list[0].title = "changed";  // a field: no new revision
    EXPECT_EQ(list.revision(), r);
    list.push_back(track("/e"));
    EXPECT_GT(list.revision(), r);
}

}  // namespace
}  // namespace qv

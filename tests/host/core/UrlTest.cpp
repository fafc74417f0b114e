#include "host/core/Url.h"

#include <QFile>

#include <gtest/gtest.h>

using Dravelin::Filesystem::commonParentDirectory;
using Dravelin::Filesystem::Url;

TEST(Url, ParsesAndPrintsComponents)
{
    const Url url(std::string("https://alice:s%40cret@example.org:8443/dicom-web/studies?limit=10&offset=5#frag"));
    ASSERT_TRUE(url.isValid());
    EXPECT_FALSE(url.isLocalFile());
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.userInfo(), "alice:s@cret");
    EXPECT_EQ(url.userName(), "alice");
    EXPECT_EQ(url.password(), "s@cret");
    EXPECT_EQ(url.host(), "example.org");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.path(), "/dicom-web/studies");
    EXPECT_EQ(url.query(), "limit=10&offset=5");
    EXPECT_EQ(url.fragment(), "frag");
    EXPECT_EQ(url.subquery("offset"), std::optional<std::string>("5"));
    EXPECT_EQ(url.string(Url::RemoveUserInfo | Url::RemoveFragment),
              "https://example.org:8443/dicom-web/studies?limit=10&offset=5");
    EXPECT_EQ(url.string(Url::RemoveQuery | Url::RemoveUserInfo), "https://example.org:8443/dicom-web/studies#frag");

    const Url noPort(std::string("pacs://server/1.2.3"));
    EXPECT_EQ(noPort.port(), -1);
    EXPECT_EQ(noPort.port(104), 104);
    EXPECT_EQ(noPort.scheme(), "pacs");
    EXPECT_TRUE(Url().isEmpty());
    EXPECT_FALSE(Url().isValid());
}

TEST(Url, LocalFilesWithAwkwardNames)
{
    for (const std::string path : {"/tmp/my scans/ct 1.dcm", "/tmp/a#b/c##d.dcm", "/tmp/100%/x%41.dcm",
                                   "/tmp/Gr\xc3\xbc\xc3\x9f"
                                   "e/\xe7\x8e\x8b.dcm",
                                   "/tmp/q?x=1&y/f.dcm", "/tmp/my scans/ct1.dcm", "/tmp/a#b/c.dcm",
                                   "/tmp/Gr\xc3\xbc\xc3\x9f"
                                   "e/x-1_2.dcm",
                                   // Bytes that are not UTF-8 (a Latin-1 "café/été 1.dcm") stay those bytes.
                                   "/tmp/caf\xe9/\xe9t\xe9 1.dcm"}) {
        SCOPED_TRACE(path);
        const Url url = Url::fromLocalFile(path);
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(url.localFilePath(), path);
        EXPECT_EQ(url.path(), path);
        const std::string text = url.string(Url::LoaderEncoded);
        EXPECT_EQ(text.find("##"), std::string::npos);
        EXPECT_EQ(text.find(' '), std::string::npos);
        for (unsigned char c : text)
            EXPECT_LT(c, 0x80);
        const Url back(text);
        EXPECT_EQ(back, url);
        EXPECT_EQ(back.localFilePath(), path);
        // A plain path is taken as a local file.
        EXPECT_EQ(Url(path).localFilePath(), path);

        // The same file made from its folder reads the same in every way.
        const QString qpath = QFile::decodeName(path.c_str());
        const int slash = qpath.lastIndexOf('/');
        const Url folder = Url::localFolder(qpath.left(slash));
        ASSERT_FALSE(folder.isEmpty());
        Url shared = Url::fromLocalFile(folder, qpath.mid(slash + 1));
        EXPECT_EQ(shared, url);
        EXPECT_EQ(shared.qUrl(), url.qUrl());
        EXPECT_EQ(shared.localFilePath(), path);
        EXPECT_EQ(shared.path(), path);
        EXPECT_EQ(shared.scheme(), "file");
        EXPECT_TRUE(shared.isLocalFile() && shared.isValid() && !shared.isEmpty());
        for (unsigned flags = 0; flags < 8; ++flags)
            for (const unsigned encoded : {0u, unsigned(Url::LoaderEncoded)})
                EXPECT_EQ(shared.string(flags | encoded), url.string(flags | encoded));
        Url changed = url;
        changed.appendSubquery("series", "1.2");
        shared.appendSubquery("series", "1.2");
        EXPECT_EQ(shared.string(), changed.string());
    }
    EXPECT_TRUE(Url::localFolder("relative/folder").isEmpty());
}

TEST(Url, SubqueriesRoundTripAnyCharacter)
{
    Url url = Url::fromLocalFile(std::string("/data/a#1"));
    url.appendSubquery("series", "1.2.3&x=4#5");
    url.appendSubquery("recursive", "1");
    url.appendSubquery("ignoreNonDicom", "0");
    url.appendSubquery("key with=sign", "v%20 \xc3\xa9");
    const std::string text = url.string(Url::LoaderEncoded);
    EXPECT_EQ(text.find("##"), std::string::npos);
    const Url back(text);
    EXPECT_EQ(back, url);
    EXPECT_EQ(back.localFilePath(), "/data/a#1");
    EXPECT_EQ(back.subquery("series"), std::optional<std::string>("1.2.3&x=4#5"));
    EXPECT_EQ(back.subquery("recursive"), std::optional<std::string>("1"));
    EXPECT_EQ(back.subquery("ignoreNonDicom"), std::optional<std::string>("0"));
    EXPECT_EQ(back.subquery("key with=sign"), std::optional<std::string>("v%20 \xc3\xa9"));
    EXPECT_FALSE(back.hasSubquery("pacs"));
    ASSERT_EQ(back.subqueries().size(), 4u);
    EXPECT_EQ(back.subqueries()[1].first, "recursive");

    Url removed = back;
    removed.removeSubquery("recursive");
    EXPECT_FALSE(removed.hasSubquery("recursive"));
    EXPECT_EQ(removed.subquery("series"), back.subquery("series"));
}

// Clearing a part removes it (no bare "?" or "#"); user info may hold any character.
TEST(Url, SettersClearAndEncodeParts)
{
    Url url("http://host/dicom-web?x=1#frame");
    url.setQuery("");
    url.setFragment("");
    EXPECT_EQ(url.string(), "http://host/dicom-web");
    url.setUserInfo("us er:p@ss:w");
    EXPECT_EQ(url.userName(), "us er");
    EXPECT_EQ(url.password(), "p@ss:w");
    EXPECT_EQ(Url(url.string(Url::LoaderEncoded)), url);
    url.setUserInfo("");
    EXPECT_EQ(url.string(), "http://host/dicom-web");
}

TEST(Url, CommonParentDirectory)
{
    EXPECT_EQ(commonParentDirectory({"/data/p1/s1/a.dcm", "/data/p1/s1/b.dcm"}), "/data/p1/s1");
    EXPECT_EQ(commonParentDirectory({"/data/p1/s1/a.dcm", "/data/p1/s2/b.dcm"}), "/data/p1");
    EXPECT_EQ(commonParentDirectory({"/data/p1/s1/a.dcm"}), "/data/p1/s1");
    EXPECT_EQ(commonParentDirectory({"/data/ab/x.dcm", "/data/abc/y.dcm"}), "/data");  // by component
    EXPECT_EQ(commonParentDirectory({"/a/x.dcm", "/b/y.dcm"}), "/");
    EXPECT_EQ(commonParentDirectory({}), "");
    EXPECT_EQ(commonParentDirectory({"/data//p1/./s1/a.dcm", "/data/p1/s1/b.dcm"}), "/data/p1/s1");
}

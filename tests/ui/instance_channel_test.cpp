// The single-instance socket: owner-only, a second launch's request
// reaches the first, and requests are parsed strictly.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "support/scratch_directory.h"
#include "ui/instance_channel.h"
#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

using DocumentList = std::vector<std::string>;

TEST(InstanceChannelRequest, NamesAbsoluteDocumentsOrShow)
{
    // With no documents there is nothing to open, so the request only asks for the window to be
    // shown.
    EXPECT_EQ(InstanceChannel::request({}, "/home/op"), QByteArray("show\n"));
    // The relative name is joined to the given folder and keeps its upper-case extension,
    // /tmp/../etc is reduced to /etc, and each document gets a line of its own.
    EXPECT_EQ(InstanceChannel::request({"x.KVRUDODIVO", "/tmp/../etc/y.kvrudodivo"}, "/home/op"),
              QByteArray("open /home/op/x.KVRUDODIVO\nopen /etc/y.kvrudodivo\n"));
    EXPECT_EQ(InstanceChannel::documentsOf("show\n"), DocumentList{});
    // Only the first line yields a document: the second path is relative, the third line has
    // another verb, and the last has no path after its verb.
    EXPECT_EQ(InstanceChannel::documentsOf("open /a/b.kvrudodivo\nopen relative.kvrudodivo\nrm -rf /\nopen"),
              DocumentList{"/a/b.kvrudodivo"});
}

TEST(InstanceChannel, ASecondLaunchReachesTheFirstOverAnOwnerOnlySocket)
{
    rudodivo::testing::testApplication();
    rudodivo::testing::ScratchDirectory runtime;
    const QString folder = QString::fromStdString(runtime.path().string());
    std::vector<DocumentList> requests;
    // The handler writes into requests by reference, so requests is declared first and outlives
    // the channel.
    InstanceChannel channel([&](DocumentList documents) { requests.push_back(std::move(documents)); });
    // Nothing listens yet: a launch would become the first.
    EXPECT_FALSE(InstanceChannel::forward(folder, "show\n", std::chrono::milliseconds(200)));
    ASSERT_TRUE(channel.listen(folder)) << channel.error().toStdString();

    struct stat info {};
    ASSERT_EQ(::stat(InstanceChannel::socketPath(folder).toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask drops the file type bits that S_ISSOCK has just used and leaves the permissions:
    // read and write for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(InstanceChannel::forward(folder, InstanceChannel::request({}, folder)));
    // The handler runs from this thread's event loop, so the macro keeps processing events until
    // the count arrives or five seconds pass.
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), std::size_t(1), 5000);
    EXPECT_TRUE(requests[0].empty());

    ASSERT_TRUE(InstanceChannel::forward(folder, InstanceChannel::request({"c.kvrudodivo"}, "/w")));
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), std::size_t(2), 5000);
    EXPECT_EQ(requests[1], DocumentList{"/w/c.kvrudodivo"});
}

TEST(InstanceChannel, AnOversizedRequestIsDropped)
{
    rudodivo::testing::testApplication();
    rudodivo::testing::ScratchDirectory runtime;
    const QString folder = QString::fromStdString(runtime.path().string());
    int requests = 0;
    InstanceChannel channel([&](DocumentList) { ++requests; });
    ASSERT_TRUE(channel.listen(folder));
    QByteArray huge = "open /a.kvrudodivo\n";
    // The valid first line is 19 bytes long, so the whole request is 19 bytes over the limit;
    // acting on that line alone would already call the handler.
    huge += QByteArray(InstanceChannel::maxRequestBytes, 'x');
    InstanceChannel::forward(folder, huge, std::chrono::milliseconds(500));
    ASSERT_TRUE(InstanceChannel::forward(folder, "show\n"));
    // The one call expected is for the small request, which also shows that the channel still
    // serves launches after dropping the large one.
    QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 5000);
}

}  // namespace
}  // namespace rudodivo::ui

#include "accounts/user_record.h"

#include <gtest/gtest.h>

namespace rudodivo {
namespace {

TEST(UserRecord, UpdatedReplacesOnlyTheGivenFields)
{
    const UserRecord base("anna", "pw", UserRole::operator_, "Anna", true);

    EXPECT_EQ(base.updated(), base);

    const UserRecord demoted = base.updated(std::nullopt, UserRole::guest);
    EXPECT_EQ(demoted, UserRecord("anna", "pw", UserRole::guest, "Anna", true));

    const UserRecord all = base.updated("new", UserRole::admin, "A. Berg", false);
    EXPECT_EQ(all, UserRecord("anna", "new", UserRole::admin, "A. Berg", false));

    // An empty text is a value like any other, not "absent".
    EXPECT_EQ(base.updated(std::string{}).secret, "");
}

}  // namespace
}  // namespace rudodivo

// What each mailer type wants of us, as the rest of the program asks it.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"

namespace {

TEST(MailerType, WhatEachWants) {
    struct Row {
        int16_t type;
        bool attach, flow;
        const char* prefix;
    } const rows[] = {
        {fardel::MAILER_OLDTVK, true, false, ""},
        {fardel::MAILER_NEWTVK, false, false, ""},
        {fardel::MAILER_QUILLAN, true, false, "!"},
        {fardel::MAILER_BSO, false, true, ""},
    };
    for (const Row& r : rows) {
        fardel::mailer_type = r.type;
        EXPECT_EQ(fardel::wantsattach(), r.attach) << r.type;
        EXPECT_EQ(fardel::usesflow(), r.flow) << r.type;
        EXPECT_EQ(std::string(fardel::attachprefix()), r.prefix) << r.type;
    }
    fardel::resetconfig();
    EXPECT_EQ(fardel::mailer_type, fardel::MAILER_OLDTVK);
}

}  // namespace

// A folder standing for C:\ of the test's own, with the host's settings file in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/Settings.h"
#include "platform/ui/headless/DialogDriver.h"

namespace testconn {

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vendrola_drive_c_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FDriveC = tmpl;
        std::filesystem::create_directories(FDriveC + "/KVT/Bin");
        setenv("VENDROLA_DRIVE_C", FDriveC.c_str(), 1);
        vcl::headless::TDialogDriver::Instance().Reset();
    }
    void TearDown() override {
        unsetenv("VENDROLA_DRIVE_C");
        std::filesystem::remove_all(FDriveC);
        vcl::headless::TDialogDriver::Instance().Reset();
    }

    // The [General] section with these lines (each "key=value").
    void WriteSettings(const std::string& lines) {
        std::ofstream(FDriveC + "/KVT/Bin/KVT.ini", std::ios::binary) << "[General]\r\n" << lines;
    }
    void RemoveSettings() { std::remove((FDriveC + "/KVT/Bin/KVT.ini").c_str()); }

    std::vector<vcl::headless::TRecordedMessage>& Messages() {
        return vcl::headless::TDialogDriver::Instance().Messages;
    }

    std::string FDriveC;
};

}  // namespace testconn

#pragma once
// The order commands: buy, sell, modify, cancel, close. Each connects once, builds one typed
// request from the command line, runs the checks on it, asks (or takes --yes), sends it through
// the session's handle, prints the outcome and ends with its exit status (exit_status.h).

#include <optional>
#include <string>

#include "order_args.h"

namespace corvane::cli {

struct OrderFlags {
    bool dry_run = false;  // print the request and the checks' verdict; send nothing
    bool yes = false;      // send without asking (required when standard input is no terminal)
    bool json = false;     // the outcome as one JSON document
    std::optional<std::string> wait;  // buy, sell: seconds to wait for the fills
};

struct CancelArgs {
    std::optional<std::string> order_id;
    bool all = false;
};

struct CloseArgs {
    std::string symbol;
    std::optional<std::string> quantity;  // the whole position when absent
};

int run_place(std::optional<std::string> config_path, const PlaceArgs& args, const OrderFlags& flags);
// --what-if: the margin and commission the order would cost; nothing is placed.
int run_what_if(std::optional<std::string> config_path, const PlaceArgs& args, bool json);
int run_modify(std::optional<std::string> config_path, const ModifyArgs& args, const OrderFlags& flags);
int run_cancel(std::optional<std::string> config_path, const CancelArgs& args, const OrderFlags& flags);
int run_close(std::optional<std::string> config_path, const CloseArgs& args, const OrderFlags& flags);

}  // namespace corvane::cli

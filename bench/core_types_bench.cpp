// Reading the record bodies that DXtrade pushes (ORDERS, POSITIONS, INSTRUMENTS) and writing
// orders back as JSON.

#include <string>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "types.h"
#include "types_json.h"
#include "util/json_writer.h"

namespace corvane {
namespace {

std::string orders_body(int count) {
    util::JsonWriter w;
    w.begin_array();
    for (int i = 0; i < count; ++i) {
        w.begin_object();
        w.key("account").string("ACC1");
        w.key("orderId").integer(1000000 + i);
        w.key("orderCode").string("OC" + std::to_string(i));
        w.key("version").integer(3);
        w.key("legCount").integer(1);
        w.key("type").string("LIMIT");
        w.key("status").string("WORKING");
        w.key("finalStatus").boolean(false);
        w.key("legs").begin_array().begin_object();
        w.key("instrument").string("SYM" + std::to_string(i));
        w.key("positionEffect").string("OPENING");
        w.key("price").number(100.25 + i);
        w.key("legRatio").integer(1);
        w.key("quantity").number(10);
        w.key("filledQuantity").integer(0);
        w.key("remainingQuantity").number(10);
        w.key("averagePrice").string("NaN");
        w.end_object().end_array();
        w.key("orderChainId").integer(2000000 + i);
        w.key("quantity").number(10);
        w.key("limitPrice").number(100.25 + i);
        w.key("averagePrice").string("NaN");
        w.key("filledQuantity").integer(0);
        w.key("remainingQuantity").number(10);
        w.key("timeInForce").string("GTC");
        w.key("instruments").begin_object().key("SYM" + std::to_string(i)).begin_object()
            .key("id").integer(i).key("symbol").string("SYM" + std::to_string(i)).end_object().end_object();
        w.key("createdTime").integer(1700000000000 + i);
        w.key("modifiedTime").integer(1700000001000 + i);
        w.key("extra").string("ignored member");
        w.end_object();
    }
    w.end_array();
    return w.take();
}

void BM_ReadOrdersBody(benchmark::State& st) {
    const std::string body = orders_body(static_cast<int>(st.range(0)));
    simdjson::dom::parser parser;
    for (auto _ : st) {
        auto doc = parser.parse(body);
        auto orders = types::read_orders(doc.value_unsafe());
        if (!orders) st.SkipWithError(orders.error().display().c_str());
        benchmark::DoNotOptimize(orders);
    }
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(body.size()));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_ReadOrdersBody)->Arg(300);

void BM_WriteOrdersIndented(benchmark::State& st) {
    const std::string body = orders_body(static_cast<int>(st.range(0)));
    simdjson::dom::parser parser;
    auto orders = types::read_orders(parser.parse(body).value_unsafe()).value();
    for (auto _ : st) {
        std::size_t total = 0;
        for (const Order& o : orders) total += types::order_to_json(o, true).size();
        benchmark::DoNotOptimize(total);
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_WriteOrdersIndented)->Arg(300);

}  // namespace
}  // namespace corvane

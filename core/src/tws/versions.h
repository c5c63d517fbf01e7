/*
 * Holds protocol thresholds as compile-time constants, in strictly ascending order, for comparison
 * with a server's version: a server at or above a value has that change, so version 150 meets
 * kCompletedOrders but not kPriceMgmtAlgo at 151.
 */
#pragma once
// Server versions (100..193) at which the layouts of the messages this client speaks change, or
// from which a request exists. Names follow IB's MIN_SERVER_VER_ constants.

namespace corvane::tws::versions {

// inline gives each constant a single definition shared by every source file that includes the
// header.
inline constexpr int kFractionalPositions = 101;
inline constexpr int kPeggedToBenchmark = 102;
inline constexpr int kModelsSupport = 103;
inline constexpr int kExtOperator = 105;
inline constexpr int kSoftDollarTier = 106;
inline constexpr int kMatchingSymbols = 108;
inline constexpr int kPastLimit = 109;
inline constexpr int kMdSizeMultiplier = 110;
inline constexpr int kCashQty = 111;
inline constexpr int kReqSmartComponents = 114;
inline constexpr int kAggGroup = 121;
inline constexpr int kUnderlyingInfo = 122;
inline constexpr int kMarketRules = 126;
inline constexpr int kPnl = 127;
// This, kPnl and kRealizedPnl are separate steps: a server at 130 meets kPnl and this one but not
// kRealizedPnl at 135, so one check cannot stand for all three.
inline constexpr int kUnrealizedPnl = 129;
inline constexpr int kMarketCapPrice = 131;
inline constexpr int kPreOpenBidAsk = 132;
inline constexpr int kRealExpirationDate = 134;
inline constexpr int kRealizedPnl = 135;
inline constexpr int kLastLiquidity = 136;
inline constexpr int kDecisionMaker = 138;
inline constexpr int kMifidExecution = 139;
inline constexpr int kAutoPriceForHedge = 141;
inline constexpr int kWhatIfExtFields = 142;
inline constexpr int kOrderContainer = 145;
inline constexpr int kDPegOrders = 148;
inline constexpr int kCompletedOrders = 150;
inline constexpr int kPriceMgmtAlgo = 151;
inline constexpr int kStockType = 152;
inline constexpr int kEncodeMsgAscii7 = 153;
inline constexpr int kDuration = 158;
inline constexpr int kPostToAts = 160;
inline constexpr int kAutoCancelParent = 162;
inline constexpr int kFractionalSizeSupport = 163;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kManualOrderTime = 169;
inline constexpr int kPegBestPegMidOffsets = 170;
inline constexpr int kBondIssuerId = 176;
inline constexpr int kFaProfileDesupport = 177;
inline constexpr int kPendingPriceRevision = 178;
inline constexpr int kFundDataFields = 179;
inline constexpr int kLastTradeDate = 182;
inline constexpr int kCustomerAccount = 183;
inline constexpr int kProfessionalCustomer = 184;
inline constexpr int kBondAccruedInterest = 185;
inline constexpr int kIneligibilityReasons = 186;
// Versions 187, 188 and 189 meet this threshold but not kUndoRfqFields at 190, so code meant for
// that span alone needs both bounds.
inline constexpr int kRfqFields = 187;
inline constexpr int kIncludeOvernight = 189;
inline constexpr int kUndoRfqFields = 190;
inline constexpr int kCmeTaggingFields = 192;
// One above kCmeTaggingFields: a server at exactly 192 meets that threshold and not this one, so
// the two are not interchangeable.
inline constexpr int kCmeTaggingFieldsInOpenOrder = 193;

}  // namespace corvane::tws::versions

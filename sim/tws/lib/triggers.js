'use strict';
// Stop and trailing orders against the moving quote: a stop triggers when the market reaches
// it (a buy stop when the ask rises to it, a sell stop when the bid falls to it), a trailing
// stop follows the best price by its amount or percent and triggers the same way. Once
// triggered, STP and TRAIL work as market orders, STP LMT at their limit and TRAIL LIMIT at
// the stop moved by the limit offset.

const TRIGGERED_TYPES = new Set(['STP', 'STP LMT', 'TRAIL', 'TRAIL LIMIT']);

const isTrail = (type) => type === 'TRAIL' || type === 'TRAIL LIMIT';

// The distance a trail keeps from the best price, at that price.
function trailDistance(order, price) {
  if (order.trailingPercent !== undefined) return (price * order.trailingPercent) / 100;
  return order.auxPrice ?? 0;
}

// Moves a trailing order's stop with the touch; the stop never moves back.
function followTrail(rec, touch) {
  const { order } = rec;
  if (!isTrail(order.orderType) || touch === undefined) return;
  const buy = order.action === 'BUY';
  const candidate = buy ? touch + trailDistance(order, touch) : touch - trailDistance(order, touch);
  if (rec.trailStop === undefined) {
    rec.trailStop = order.trailStopPrice ?? candidate;
    return;
  }
  rec.trailStop = buy ? Math.min(rec.trailStop, candidate) : Math.max(rec.trailStop, candidate);
}

// The stop the order waits for: its aux price, or a trail's current stop.
function stopOf(rec) {
  return isTrail(rec.order.orderType) ? rec.trailStop : rec.order.auxPrice;
}

// Updates the trail and reports whether the order has triggered (for good).
function checkTrigger(rec, touch) {
  if (!TRIGGERED_TYPES.has(rec.order.orderType)) return true;
  if (rec.triggered) return true;
  if (touch === undefined) return false;
  followTrail(rec, touch);
  const stop = stopOf(rec);
  if (stop === undefined) return false;
  const buy = rec.order.action === 'BUY';
  rec.triggered = buy ? touch >= stop : touch <= stop;
  return rec.triggered;
}

// What a triggered order works as: { type: 'MKT' } or { type: 'LMT', limit }.
function workingTerms(rec) {
  const { order } = rec;
  switch (order.orderType) {
    case 'STP':
    case 'TRAIL':
      return { type: 'MKT' };
    case 'STP LMT':
      return { type: 'LMT', limit: order.lmtPrice };
    case 'TRAIL LIMIT': {
      const offset = order.lmtPriceOffset ?? 0;
      const buy = order.action === 'BUY';
      return { type: 'LMT', limit: order.lmtPrice ?? (buy ? rec.trailStop + offset : rec.trailStop - offset) };
    }
    default:
      return { type: order.orderType, limit: order.lmtPrice };
  }
}

module.exports = { TRIGGERED_TYPES, checkTrigger, workingTerms, isTrail };

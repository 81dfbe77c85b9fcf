#pragma once

#include <string_view>

namespace pelmora::platform::native {

/// The helper functions that every PAC script may call, but for `dnsResolve` and `myIpAddress`,
/// which the engine gives natively.
inline constexpr std::string_view kPacFunctions = R"js(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host).toLowerCase(); domain = String(domain).toLowerCase();
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host).toLowerCase(); hostdom = String(hostdom).toLowerCase();
  return host === hostdom || (host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0);
}
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function isResolvable(host) { return dnsResolve(host) !== null; }
function pelmoraIpv4(text) {
  var parts = String(text).split('.');
  if (parts.length !== 4) return null;
  var value = 0;
  for (var i = 0; i < 4; ++i) {
    if (!/^[0-9]{1,3}$/.test(parts[i]) || Number(parts[i]) > 255) return null;
    value = value * 256 + Number(parts[i]);
  }
  return value;
}
function convert_addr(ipchars) {
  var bytes = String(ipchars).split('.');
  return ((bytes[0] & 0xff) << 24) | ((bytes[1] & 0xff) << 16) | ((bytes[2] & 0xff) << 8) |
      (bytes[3] & 0xff);
}
// Browsers show what a script says with alert(); there is no one here to show it to.
function alert(message) {}
function isInNet(host, pattern, mask) {
  var address = pelmoraIpv4(host);
  if (address === null) {
    var resolved = dnsResolve(host);
    if (resolved === null) return false;
    address = pelmoraIpv4(resolved);
  }
  var network = pelmoraIpv4(pattern), bits = pelmoraIpv4(mask);
  if (address === null || network === null || bits === null) return false;
  return ((address & bits) >>> 0) === ((network & bits) >>> 0);
}
function shExpMatch(text, pattern) {
  var source = String(pattern).replace(/[.+^${}()|[\]\\]/g, '\\$&')
      .replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + source + '$').test(String(text));
}
var pelmoraDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var pelmoraMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function pelmoraArguments(list) {
  var values = Array.prototype.slice.call(list);
  var utc = values.length > 0 && values[values.length - 1] === 'GMT';
  if (utc) values.pop();
  var now = new Date();
  return {values: values, now: {
    y: utc ? now.getUTCFullYear() : now.getFullYear(), m: utc ? now.getUTCMonth() : now.getMonth(),
    d: utc ? now.getUTCDate() : now.getDate(), wd: utc ? now.getUTCDay() : now.getDay(),
    s: (utc ? now.getUTCHours() : now.getHours()) * 3600 +
       (utc ? now.getUTCMinutes() : now.getMinutes()) * 60 +
       (utc ? now.getUTCSeconds() : now.getSeconds())}};
}
function pelmoraWithin(low, value, high) {
  return low <= high ? low <= value && value <= high : value >= low || value <= high;
}
function weekdayRange() {
  var call = pelmoraArguments(arguments), a = call.values;
  var from = pelmoraDays.indexOf(a[0]), to = a.length > 1 ? pelmoraDays.indexOf(a[1]) : from;
  return from >= 0 && to >= 0 && pelmoraWithin(from, call.now.wd, to);
}
function timeRange() {
  var call = pelmoraArguments(arguments), a = call.values.map(Number), now = call.now.s;
  if (a.length === 1) return Math.floor(now / 3600) === a[0];
  if (a.length === 2) return pelmoraWithin(a[0] * 3600, now, a[1] * 3600 - 1);
  if (a.length === 4)
    return pelmoraWithin(a[0] * 3600 + a[1] * 60, now, a[2] * 3600 + a[3] * 60 - 1);
  if (a.length === 6)
    return pelmoraWithin(a[0] * 3600 + a[1] * 60 + a[2], now, a[3] * 3600 + a[4] * 60 + a[5]);
  return false;
}
function dateRange() {
  var call = pelmoraArguments(arguments), a = call.values, now = call.now;
  if (a.length === 0 || a.length > 6 || (a.length > 1 && a.length % 2 !== 0)) return false;
  var half = a.length === 1 ? 1 : a.length / 2;
  var kind = function (v) { return typeof v === 'string' ? 'm' : (v > 31 ? 'y' : 'd'); };
  var part = function (v) { return typeof v === 'string' ? pelmoraMonths.indexOf(v) : v; };
  var key = function (parts) {
    var found = {};
    for (var i = 0; i < parts.length; ++i) found[kind(parts[i])] = part(parts[i]);
    return found;
  };
  var low = key(a.slice(0, half)), high = a.length === 1 ? low : key(a.slice(half));
  var order = ['y', 'm', 'd'], value = function (source) {
    var total = 0;
    for (var i = 0; i < order.length; ++i) {
      if (low[order[i]] === undefined) continue;
      total = total * 10000 + source[order[i]];
    }
    return total;
  };
  return pelmoraWithin(value(low), value(now), value(high));
}
)js";

}  // namespace pelmora::platform::native

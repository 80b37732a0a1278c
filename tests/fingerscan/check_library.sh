#!/usr/bin/env bash
# Checks the built libfingerscan.so: it needs only the C library and
# libtessel.so.1 at run time (plus the sanitizer runtimes in sanitizer builds),
# runs no global constructors, and exports every operation and global by its
# plain C name.
set -euo pipefail
lib=$1
status=0

while read -r needed; do
  case "$needed" in
    libc.so.6 | libtessel.so.1) ;;
    libasan.so.* | libubsan.so.*) ;;
    *) echo "unexpected run-time dependency: $needed"; status=1 ;;
  esac
done < <(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

if nm "$lib" | grep -q '_GLOBAL__sub_I'; then
  echo "global constructors present:"
  nm "$lib" | grep '_GLOBAL__sub_I'
  status=1
fi

exported=$(nm -D --defined-only "$lib" | awk '{print $3}')
for name in startFingerAnalysis setFingerAnalysisThreads setFingerAnalysisReadOnly InitialProgram \
  ReleaseGloableVar IpInt2String \
  OutputResult OutputResultMaxTop5 OutputResultUDPFingerState OutputResultHttpAttrState \
  OutputDNSDomainState StateTopIPN StateIPktlen StateTopNPort StateTcpFlag StateContent \
  FindTop5 FindTop5IP FindTop5Port ScanPayload GetFingerByFreqforFinger \
  GetFingerByFreqforDescend GetFingerByFreq GetFingerTop5 DecodePcapFile DecodeEveryPkt \
  DecodeIPPkt DecodeTcpPkt DecodeUdpPkt checkBeforeDecodeDnsPkt DecodeDnsPkt \
  DecodeDotStrGetFinger DecodeHttpPkt HttpGetUri GetHttpAttribute \
  g_pkt_num g_pIP_topstat g_pstate_port g_top5port g_all_fingers g_sub_finger \
  g_state_pkt_len g_tcp_flags g_udp_finger g_udp_finger_offset g_dns_domain g_http_attr \
  g_http_attr_state g_pkt_http_method; do
  if ! grep -qx "$name" <<<"$exported"; then
    echo "not exported: $name"
    status=1
  fi
done

[ "$status" -eq 0 ] && echo "libfingerscan: dependencies, constructors and exports as expected"
exit "$status"

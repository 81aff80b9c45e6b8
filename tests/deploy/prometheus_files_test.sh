#!/usr/bin/env bash
# Checks the shipped Prometheus and Alertmanager files with the tools of those projects:
# promtool check config (which checks the rules it names too), promtool test rules (the
# alerts against series that go silent, drop and overshoot) and amtool check-config.
# Usage: prometheus_files_test.sh DEPLOY_PROMETHEUS_FOLDER
set -euo pipefail
folder="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp "$folder"/*.yml "$work"/
# The scrape configuration names a token file beside it, as a real set-up has.
( umask 077; echo "token-for-the-check" > "$work/tarnowell.token" )

cd "$work"
promtool check config prometheus.yml
promtool check rules tarnowell.rules.yml
promtool test rules tarnowell.rules.test.yml
amtool check-config alertmanager.yml

#pragma once
// Search clock, per-search preparation (time budget, strength limit, reset of
// the published results) and the stop decision.
//
// PrepareSearch runs on the driver thread before any search thread starts;
// CheckTime runs on the driver between input polls and on search threads
// inside the strength throttle. Both write only SearchControl.

// Elo model: ELO_SLOPE * ln(speed - ELO_OFFSET) + ELO_BASE, speed in nodes
// per second; speeds of ELO_OFFSET or less have no defined strength and give
// 0. The constants come from matches against a reference engine's own
// strength limit at 10 s + 0.1 s (Scripts/compare/elo_fit.js; the README
// says how to redo the fit). The calibration speed of a run maps to its top
// strength; -nps, the console's target_nps and UCI_Elo all convert here.
constexpr double ELO_SLOPE = 158.85;
constexpr double ELO_OFFSET = 0.0;
constexpr double ELO_BASE = 393.3;
double elo_from_nps(double nps);
// Target speed whose Elo is within 0.5 of the request, by bisection over
// 10 .. 10,000,000 nodes per second.
double nps_from_elo(double elo);

// The range of the UCI_Elo option. The top is the calibrated strength of
// this run (never below the bottom); before the calibration has run it is
// the strength of the fastest speed the bisection can return, so a value
// read from an options file survives until the calibration decides.
constexpr int UCI_ELO_MIN = 1500;
int uci_elo_max();

void RestartClock();
float ReadElapsed();
void PrepareSearch();
void CheckTime();

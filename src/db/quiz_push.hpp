#pragma once
// Pushing the quiz scores recorded on this machine to the service (POST /quiz-scores).
namespace tw::db {

// Sends up to 500 pending scores in one request and clears each row whose best is not above what was
// sent. At most one push runs at a time: a call that finds one running returns at once. Reports
// nothing; rows not cleared stay pending for a later push. Never call it while holding the guard.
void push_pending_quiz_scores();

// Runs one push in the background (the blocking pool, which tools and tests can wait for).
void start_quiz_score_push();

}  // namespace tw::db

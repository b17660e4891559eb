// One program run on its own.
#include "compiled_walk.h"

#include "walk_ops.h"

using namespace walk_code;

// Runs the operations in order over one register array; the result is what they leave in register
// 0.
float run_walk(const walk_program& program, std::uint64_t& cv_changes)
{
    // Not initialised, so a program must write a register before reading it.
    float storage[walk_program::MAX_REGISTERS];
    for (int k = 0; k < program.op_count; ++k) {
        const walk_op& o = program.ops[k];
        // Turns the operation's kinds into template arguments for run_op.
        with_op(o, [&]<walk_op::op_kind K, walk_op::gen_kind G, walk_op::proc_kind P, bool CvZero, bool Assign>()
                       __attribute__((always_inline)) {
                           walk_rows rows{storage + o.dst, storage + o.a, storage + o.b};
                           rows.cv_changes = &cv_changes;
                           run_op<1, K, G, P, CvZero, Assign>(rows, &o.at, 1);
                       });
    }
    return storage[0];
}

"""What the Ray cluster test reads from Ray's own state API.

    ray_state.py nodes ADDRESS COUNT        exit 0 once COUNT nodes are alive
    ray_state.py sampled ADDRESS RESOURCE RESULT
                                            each node holding RESOURCE ran one env runner, which
                                            sampled (RESULT: train_rllib.py's result.json)
"""

import collections
import json
import sys

from ray.util.state import list_actors, list_nodes, list_tasks


def alive_nodes(address):
    return [n for n in list_nodes(address=address, raise_on_missing_output=False)
            if n.state == "ALIVE"]


def nodes(address, count):
    alive = alive_nodes(address)
    if len(alive) < int(count):
        return 1
    for n in alive:
        print(f"node {n.node_ip}: {n.node_name}, resources {n.resources_total}")
    return 0


def sampled(address, resource, result_path):
    """The env runners, as the state API knows them: each on a node of its own holding
    `resource`, every such node with one; their calls finished there; and the steps each one
    says it sampled (result.json, from RLlib) above zero on every node."""
    holders = {n.node_id: n.node_ip for n in alive_nodes(address) if resource in n.resources_total}
    actors = list_actors(address=address, filters=[("class_name", "=", "SingleAgentEnvRunner")],
                         limit=1000, raise_on_missing_output=False, detail=True)
    tasks = list_tasks(address=address, filters=[("func_or_class_name", "=", "SingleAgentEnvRunner.apply")],
                       limit=10000, raise_on_missing_output=False, detail=True)
    calls = collections.Counter(t.actor_id for t in tasks if t.state == "FINISHED")
    with open(result_path) as f:
        steps = {r["actor_id"]: r["steps"] for r in json.load(f)["runners"]}
    faults = []
    if len(holders) < 2:
        faults.append(f"fewer than two nodes hold {resource}")
    for a in actors:
        ip = holders.get(a.node_id, f"{a.node_id[:8]}, which does not hold {resource}")
        print(f"env runner {a.actor_id[:8]} (pid {a.pid}) on node {ip}: {a.state}, "
              f"{calls[a.actor_id]} calls finished, {steps.get(a.actor_id, 0)} steps sampled")
        if a.node_id not in holders:
            faults.append(f"env runner {a.actor_id[:8]} ran on a node without {resource}")
    for node_id, ip in holders.items():
        here = [a for a in actors if a.node_id == node_id]
        if len(here) != 1 or not calls[here[0].actor_id] or not steps.get(here[0].actor_id):
            faults.append(f"node {ip}: {len(here)} env runners, not one that sampled")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    command, *rest = sys.argv[1:]
    sys.exit({"nodes": nodes, "sampled": sampled}[command](*rest))

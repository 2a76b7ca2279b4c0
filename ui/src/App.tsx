import { AgentStatus } from './components/AgentStatus';

export function App() {
  return (
    <main className="app">
      <h1>Morvane</h1>
      <AgentStatus />
    </main>
  );
}
